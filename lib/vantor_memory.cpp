/*
 * Estimates how many more bytes the process can take and refuses requests beyond that. Three
 * probes read the kernel's view of the machine, the process's cgroups and its address-space limit,
 * and SystemMemoryLeft takes their minimum. A probe that cannot learn its figure answers
 * UINT64_MAX, so it drops out of the minimum. NeedMemory asks through the replaceable
 * memoryLeftSource pointer.
 */
#include "vantor_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace vantor {

namespace {

// The first number in a file, or false.
bool ReadNumber(const std::string& path, uint64_t& value) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  unsigned long long v = 0;
  // An unlimited v2 group holds the word "max", which fails to parse; the false result makes the
  // caller skip that level rather than see a limit of 0.
  const bool ok = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  value = v;
  return ok;
}

uint64_t MemAvailable() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return UINT64_MAX;
  char line[256];
  uint64_t left = UINT64_MAX;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      left = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(f);
  return left;
}

// The tightest of the limits of the process's memory cgroup and the groups
// above it: "0::/path" (v2: memory.max, memory.current) or
// "N:memory:/path" (v1: memory.limit_in_bytes, memory.usage_in_bytes).
uint64_t CgroupLeft() {
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (f == nullptr) return UINT64_MAX;
  char line[4096];
  std::string v2, v1;
  bool hasV2 = false, hasV1 = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string entry(line);
    while (!entry.empty() && entry.back() == '\n') entry.pop_back();
    if (entry.compare(0, 3, "0::") == 0) {
      v2 = entry.substr(3);
      hasV2 = true;
    }
    const size_t memory = entry.find(":memory:");
    if (memory != std::string::npos) {
      // Skips the 8 characters of ":memory:", so "4:memory:/a" leaves "/a".
      v1 = entry.substr(memory + 8);
      hasV1 = true;
    }
  }
  std::fclose(f);
  uint64_t left = UINT64_MAX;
  // Visits the group, then each parent up to the mount root: "/a/b", "/a", "". A parent's limit
  // binds its children too, so the smallest remainder wins; usage at or above a limit counts as 0
  // left instead of wrapping around.
  auto walk = [&left](std::string group, const std::string& root, const char* maxName,
                      const char* usedName) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    for (;;) {
      uint64_t max = 0, used = 0;
      const std::string dir = root + group;
      if (ReadNumber(dir + "/" + maxName, max) && ReadNumber(dir + "/" + usedName, used))
        left = std::min(left, max > used ? max - used : 0);
      const size_t slash = group.rfind('/');
      if (group.empty() || slash == std::string::npos) break;
      group.erase(slash);
    }
  };
  if (hasV2) walk(v2, "/sys/fs/cgroup", "memory.max", "memory.current");
  if (hasV1) walk(v1, "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes");
  return left;
}

uint64_t AddressSpaceLeft() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  uint64_t pages = 0;
  if (!ReadNumber("/proc/self/statm", pages)) return UINT64_MAX;
  // The first field of statm is the total virtual size in pages, the quantity RLIMIT_AS restricts.
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

uint64_t SystemMemoryLeft() {
  return std::min({MemAvailable(), CgroupLeft(), AddressSpaceLeft()});
}

MemoryLeftFn memoryLeftSource = SystemMemoryLeft;
MemoryLeftFn threadMemoryLeftSource = SystemMemoryLeft;

// Checks only and reserves nothing, so a later allocation can still fail. A request equal to what
// is left passes.
void NeedMemory(uint64_t bytes) {
  if (bytes > MemoryLeft()) throw std::bad_alloc();
}

}  // namespace vantor
