#include "vantor_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "vantor_memory.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

namespace {

const size_t kPiece = size_t(4) << 20;     // bytes per read (and per progress report)
const size_t kFirstGuess = size_t(1) << 20;  // start for a size not known beforehand
const uInt kMaxOut = 1u << 30;               // inflate's counters are 32-bit
const size_t kSharedPiece = size_t(2) << 20;  // a piece of a file read by several threads
const uint32_t kMostReaders = 4;              // beyond that the copy gains no more

// The capacity for at least `atLeast` bytes. Growth by half: realloc moves
// pages, so growing often costs little, and a smaller step asks for less
// memory beyond what the table needs. A step past the limit stops at it, so
// that only bytes that do not fit end the read.
size_t Grown(const InputBytes& bytes, size_t atLeast) {
  if (atLeast > bytes.limit()) throw std::bad_alloc();
  const size_t capacity = bytes.capacity();
  const size_t next = capacity > SIZE_MAX / 3 * 2 ? SIZE_MAX : capacity + capacity / 2;
  return std::min(std::max({next, atLeast, kFirstGuess}), bytes.limit());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One read: the byte count, 0 at the end of the file, -1 on an error.
ssize_t ReadSome(int fd, void* to, size_t most) {
  for (;;) {
    const ssize_t got = read(fd, to, most);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void Report(uint64_t consumed, uint64_t fileSize) {
  ReportProgress(PROGRESS_READING, consumed, 2 * fileSize);
}

// A read that failed at byte `offset` of the file.
void NoteReadError(LoadFailure& failure, uint64_t offset, int error) {
  failure.problem = LOAD_READ_ERROR;
  failure.offset = offset;
  failure.error = error;
}

// A gzip problem at compressed byte `offset`.
bool GzipFailed(LoadFailure& failure, LoadProblem problem, uint64_t offset,
                const char* detail = nullptr) {
  failure.problem = problem;
  failure.offset = offset;
  failure.detail = detail != nullptr ? detail : "";
  return false;
}

// After a read error: a line reader stops at the error, without the line it
// was in, so the bytes end at their last LF.
void CutAtLastLine(InputBytes& bytes) {
  const void* lf = memrchr(bytes.data(), '\n', bytes.size());
  bytes.Resize(lf == nullptr ? 0 : static_cast<const char*>(lf) - bytes.data() + 1);
}

// The rest of a plain file after the bytes already in `bytes`.
void ReadPlain(int fd, InputBytes& bytes, uint64_t fileSize, LoadFailure& failure) {
  uint64_t sinceReport = 0;
  for (;;) {
    size_t size = bytes.size();
    ssize_t got;
    if (size < bytes.capacity()) {
      got = ReadSome(fd, bytes.data() + size, std::min(bytes.capacity() - size, kPiece));
      if (got > 0) bytes.Resize(size + static_cast<size_t>(got));
    } else {
      // full at the size the file had: read on into a small block, so that
      // a file that has not grown costs no further memory
      char probe[65536];
      got = ReadSome(fd, probe, sizeof probe);
      if (got > 0) {
        bytes.Reserve(Grown(bytes, size + static_cast<size_t>(got)));
        std::memcpy(bytes.data() + size, probe, static_cast<size_t>(got));
        bytes.Resize(size + static_cast<size_t>(got));
      }
    }
    if (got == 0) return;
    if (got < 0) {
      NoteReadError(failure, bytes.size(), errno);
      CutAtLastLine(bytes);
      return;
    }
    sinceReport += static_cast<uint64_t>(got);
    if (sinceReport >= kPiece) {
      sinceReport = 0;
      Report(bytes.size(), fileSize);
    }
  }
}

// A regular file of known size, read by up to `threads` threads at once,
// each piece with pread into its own place: the copy out of the page cache
// is the one step of a load that nothing else can overlap. The result is
// that of one read loop: the first piece that came up short ends the bytes
// (at the last LF before it on an error), and a file grown beyond its size
// is read on to its end. The first `have` bytes are in place already.
void ReadPlainShared(int fd, InputBytes& bytes, size_t have, uint64_t fileSize, uint32_t threads,
                     LoadFailure& failure) {
  const size_t size = static_cast<size_t>(fileSize);
  const uint64_t pieces = (size + kSharedPiece - 1) / kSharedPiece;
  std::vector<size_t> reached(pieces, 0);
  std::vector<int> failed(pieces, 0);  // the errno of a piece's failed read
  std::atomic<uint64_t> next(0), done(have);
  auto body = [&](uint32_t worker) {
    uint64_t i;
    while (NextIndex(next, pieces, i)) {
      const size_t from = std::max(static_cast<size_t>(i) * kSharedPiece, have);
      const size_t to = std::min(size, static_cast<size_t>(i + 1) * kSharedPiece);
      size_t at = from;
      while (at < to) {
        const ssize_t got = pread(fd, bytes.data() + at, to - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          failed[i] = got < 0 ? (errno != 0 ? errno : EIO) : 0;
          break;
        }
        at += static_cast<size_t>(got);
      }
      reached[i] = at;
      const uint64_t all = done.fetch_add(at - from, std::memory_order_relaxed) + (at - from);
      if (worker == 0) Report(all, fileSize);
    }
  };
  RunOnThreads(PoolSize(std::min(threads, kMostReaders), pieces), body);
  for (uint64_t i = 0; i < pieces; ++i) {
    if (reached[i] == std::min(size, static_cast<size_t>(i + 1) * kSharedPiece)) continue;
    bytes.Resize(reached[i]);
    if (failed[i] != 0) {
      NoteReadError(failure, reached[i], failed[i]);
      CutAtLastLine(bytes);
    }
    return;
  }
  bytes.Resize(size);
  if (lseek(fd, static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size))
    ReadPlain(fd, bytes, fileSize, failure);  // grown since: on to its end
}

class Inflater {
 public:
  Inflater() {
    std::memset(&z_, 0, sizeof z_);
    // 16 + 15: a gzip wrapper only, the largest window
    const int ret = inflateInit2(&z_, 16 + 15);
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    ok_ = ret == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_;
  bool ok_ = false;
};

// The whole gzip file; its first bytes (`head`) have been read already.
bool ReadGzip(int fd, const unsigned char* head, size_t headSize, InputBytes& bytes,
              uint64_t fileSize, LoadFailure& failure) {
  Inflater inflater;
  if (!inflater.ok()) return GzipFailed(failure, LOAD_GZIP_DAMAGED, 0, "zlib would not start");
  z_stream& z = inflater.z();
  std::unique_ptr<unsigned char[]> in(new unsigned char[kPiece]);
  std::memcpy(in.get(), head, headSize);
  z.next_in = in.get();
  z.avail_in = static_cast<uInt>(headSize);
  uint64_t consumed = headSize;
  bool atEnd = false;  // the file has no more bytes
  // the input left unread moves to the front of the block, more is read after it
  auto refill = [&]() -> bool {
    if (z.avail_in > 0 && z.next_in != in.get()) std::memmove(in.get(), z.next_in, z.avail_in);
    z.next_in = in.get();
    const ssize_t got = ReadSome(fd, in.get() + z.avail_in, kPiece - z.avail_in);
    if (got < 0) {  // cut short by the error
      NoteReadError(failure, consumed, errno);
      return false;
    }
    if (got == 0) atEnd = true;
    z.avail_in += static_cast<uInt>(got);
    consumed += static_cast<uint64_t>(got);
    Report(consumed, fileSize);
    return true;
  };

  // text tables shrink to a third or so; a wrong guess only costs a realloc
  bytes.Reserve(std::min(
      fileSize > 0 && fileSize < SIZE_MAX / 3 ? static_cast<size_t>(fileSize) * 3 : kFirstGuess,
      bytes.limit()));
  unsigned char probe[1];
  bool inMember = true;
  // the file's bytes that inflate has taken
  auto at = [&]() -> uint64_t { return consumed - z.avail_in; };
  for (;;) {
    if (!inMember) {
      // after a member: the end of the file, or the next member. Anything
      // else (a stray newline, padding, plain text) is no part of a table we
      // can trust, so the whole file is refused rather than cut there.
      while (z.avail_in < 2 && !atEnd)
        if (!refill()) return false;
      if (z.avail_in == 0) return true;
      if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
        return GzipFailed(failure, LOAD_GZIP_TRAILING, at());
      if (inflateReset(&z) != Z_OK) return GzipFailed(failure, LOAD_GZIP_DAMAGED, at(), z.msg);
      inMember = true;
    }
    if (z.avail_in == 0 && !atEnd && !refill()) return false;
    // full at the limit: inflate on into a probe, so that a table of just
    // the limit still ends, and the first byte beyond it ends the read
    const bool full = bytes.size() == bytes.capacity();
    const bool atLimit = full && bytes.capacity() >= bytes.limit();
    if (full && !atLimit) bytes.Reserve(Grown(bytes, bytes.size() + 1));
    const size_t room =
        atLimit ? sizeof probe
                : std::min(bytes.capacity() - bytes.size(), static_cast<size_t>(kMaxOut));
    z.next_out = atLimit ? probe : reinterpret_cast<unsigned char*>(bytes.data() + bytes.size());
    z.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&z, Z_NO_FLUSH);
    if (atLimit && z.avail_out < room) throw std::bad_alloc();
    if (!atLimit) bytes.Resize(bytes.size() + (room - z.avail_out));
    switch (ret) {
      case Z_STREAM_END:
        inMember = false;
        break;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        // no progress: the output is full (grown above, or the probe) or the
        // input is used up; at the end of the file that is a member cut short
        if (z.avail_in == 0 && atEnd) return GzipFailed(failure, LOAD_GZIP_CUT, consumed);
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:  // Z_DATA_ERROR (bad data, header or check value), Z_NEED_DICT, ...
        return GzipFailed(failure, LOAD_GZIP_DAMAGED, at(), z.msg);
    }
  }
}

std::atomic<size_t> textReleaseFrom(size_t(32) << 20);

}  // namespace

InputBytes::~InputBytes() { std::free(data_); }

void InputBytes::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity == SIZE_MAX) throw std::bad_alloc();
  // an input that never ends (/dev/zero, a huge pipe, a gzip bomb) stops
  // here, at the limit taken when the read began, and each step also checks
  // what is left now, which others may have taken meanwhile
  if (capacity > limit_) throw std::bad_alloc();
  NeedMemory(capacity - capacity_);
  void* grown = std::realloc(data_, capacity + 1);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  data_[size_] = '\0';
}

bool ReadInput(const char* fileName, InputBytes& bytes, uint64_t& fileSize, UValue threads) {
  LoadFailure failure;
  return ReadInput(fileName, bytes, fileSize, threads, failure);
}

bool ReadInput(const char* fileName, InputBytes& bytes, uint64_t& fileSize, UValue threads,
               LoadFailure& failure) {
  bytes.Resize(0);
  fileSize = 0;
  // the budget, taken once: the bytes may have half of it
  bytes.SetLimit(static_cast<size_t>(std::min<uint64_t>(MemoryLeft() / 2, SIZE_MAX - 1)));
  Fd fd(open(fileName, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {  // no bytes, as from a file that cannot be read
    failure.problem = LOAD_CANNOT_OPEN;
    failure.error = errno;
    return true;
  }
  struct stat st;
  const bool known = fstat(fd.get(), &st) == 0;
  if (known && S_ISREG(st.st_mode) && st.st_size > 0) fileSize = static_cast<uint64_t>(st.st_size);
  if (known && S_ISDIR(st.st_mode)) {  // no lines to read: as a read that fails at once
    failure.problem = LOAD_DIRECTORY;
    failure.error = EISDIR;
    return true;
  }

  // the first two bytes say whether the file is gzip
  unsigned char head[2];
  size_t have = 0;
  while (have < sizeof head) {
    const ssize_t got = ReadSome(fd.get(), head + have, sizeof head - have);
    if (got == 0) break;  // a file of fewer bytes
    if (got < 0) {        // an error before any line could end: no lines
      NoteReadError(failure, have, errno);
      return true;
    }
    have += static_cast<size_t>(got);
  }
  if (have == 2 && head[0] == 0x1f && head[1] == 0x8b) {
    if (!ReadGzip(fd.get(), head, have, bytes, fileSize, failure)) return false;
  } else if (have == 2) {
    bytes.Reserve(fileSize > 0 && fileSize < SIZE_MAX
                      ? static_cast<size_t>(fileSize)
                      : std::max(std::min(kFirstGuess, bytes.limit()), have));
    std::memcpy(bytes.data(), head, have);
    bytes.Resize(have);
    if (threads > 1 && fileSize >= 4 * kSharedPiece && fileSize < SIZE_MAX)
      ReadPlainShared(fd.get(), bytes, have, fileSize, threads, failure);
    else
      ReadPlain(fd.get(), bytes, fileSize, failure);
  } else if (have == 1) {
    bytes.Reserve(1);
    bytes.data()[0] = static_cast<char>(head[0]);
    bytes.Resize(1);
  }
  if (bytes.capacity() > 0) bytes.data()[bytes.size()] = '\0';
  Report(fileSize, fileSize);
  return true;
}

size_t TextReleaseFrom() { return textReleaseFrom.load(std::memory_order_relaxed); }

void SetTextReleaseFrom(size_t bytes) { textReleaseFrom.store(bytes, std::memory_order_relaxed); }

void ReleasePages(char* b, char* e) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(b) + page - 1) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(e) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace vantor
