/*
 * Turns counts and byte sizes into text for messages, and checks that a result fits before it is
 * written. The room check first compares the size with the process's file size limit, then asks
 * the file system to reserve the bytes, and where no reservation can be had it falls back on the
 * free space measured beforehand. Its refusals use the same size formatting.
 */
#include "result_space.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include "vantor_text.h"

namespace vantor {

namespace {

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormattedV(format, args);
  va_end(args);
  return text;
}

}  // namespace

std::string GroupedCount(uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes before a digit when a multiple of three digits remains, that digit included; k
    // > 0 keeps one off the front. For 12625 this holds at k = 2, giving 12,625, and 625 gets
    // none.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string CountOf(uint64_t count, const char* noun) {
  return GroupedCount(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string DecimalSize(uint64_t bytes) {
  if (bytes < 1000) return Printed("%u bytes", static_cast<unsigned>(bytes));
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  int unit = 0;
  double scale = 1e3;
  // Moves up a unit while the size holds the next one at least once; TB is the last, so larger
  // sizes stay in TB. 1,500,000 bytes steps once, to a scale of 1e6, and prints as 1.5 MB.
  while (unit < 3 && static_cast<double>(bytes) >= scale * 1e3) {
    scale *= 1e3;
    ++unit;
  }
  const double value = static_cast<double>(bytes) / scale;
  return Printed(value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
}

bool ReserveRoom(int fd, const char* path, uint64_t bytes, std::string& refusal) {
  if (bytes == 0) return true;
  const std::string shown = PrintableName(path);
  const char* const name = shown.c_str();
  const std::string needs = DecimalSize(bytes);
  // a write past the limit would fail with EFBIG (or end the run by
  // SIGXFSZ), and a reservation is not held to it
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      bytes > static_cast<uint64_t>(limit.rlim_cur)) {
    refusal = Printed("'%s' needs %s but the file size limit is %s", name, needs.c_str(),
                      DecimalSize(static_cast<uint64_t>(limit.rlim_cur)).c_str());
    return false;
  }
  // the free space before the reservation, which may take part of it
  // before it fails
  struct statvfs fs;
  const bool measured = fstatvfs(fd, &fs) == 0;
  const uint64_t free = measured ? static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
  // Starting from EFBIG sends a size too large for a signed 64-bit offset to the too-large refusal
  // below without calling fallocate.
  int error = EFBIG;
  if (bytes <= static_cast<uint64_t>(INT64_MAX)) {
    do {
      error = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    } while (error == EINTR);
  }
  if (error == 0) return true;
  if (error == EFBIG) {
    refusal =
        Printed("'%s' needs %s, more than its file system holds in one file", name, needs.c_str());
    return false;
  }
  if (error == EDQUOT) {
    refusal = Printed("'%s' needs %s, more than the disk quota leaves", name, needs.c_str());
    return false;
  }
  // a file system that reserves nothing (EOPNOTSUPP and the like) is
  // judged by its free space
  if (error == ENOSPC || (measured && bytes > free)) {
    refusal = measured ? Printed("'%s' needs %s but its file system has %s free", name,
                                 needs.c_str(), DecimalSize(free).c_str())
                       : Printed("'%s' needs %s, more than its file system has free", name,
                                 needs.c_str());
    return false;
  }
  return true;
}

}  // namespace vantor
