#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vantor {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The plain open, which has always decided whether a result can be opened.
bool OpenInPlace(const char* path, OutputFile& file) {
  file.fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return file.fd >= 0;
}

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A link of /proc (/dev/stdout, /dev/fd/N) stands for an open file, not for
// the name it reads as.
bool OnProc(const std::string& name) {
  struct statfs fs;
  return statfs(FolderOf(name).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the symbolic links that `path` ends in, as open does, to the name
// that is written at; `exists` tells whether that name exists. False when it
// is no plain name (a loop, a link of /proc, a name ending in '/').
bool FollowLinks(const char* path, std::string& name, bool& exists) {
  name = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (name.empty() || name.back() == '/') return false;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return true;
    }
    if (OnProc(name)) return false;
    char to[PATH_MAX];
    const ssize_t length = readlink(name.c_str(), to, sizeof to);
    if (length <= 0 || static_cast<size_t>(length) == sizeof to) return false;
    const std::string target(to, static_cast<size_t>(length));
    const size_t slash = name.rfind('/');
    // a relative link is read from the folder that holds it
    name = target[0] == '/' || slash == std::string::npos ? target
                                                          : name.substr(0, slash + 1) + target;
  }
  return false;
}

// Six characters that differ from call to call and from process to process;
// O_EXCL, not their secrecy, keeps the temporary file our own.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> serial(0);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(getpid()) << 40) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               static_cast<uint64_t>(now.tv_nsec) ^ (serial++ * 0x9E3779B97F4A7C15ull);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(6, '0');
  for (char& c : suffix) {
    c = kChars[x % 62];
    x /= 62;
  }
  return suffix;
}

// A new file beside `target`, created with `mode` under the umask, as the
// plain open creates a result.
int CreateTemporary(const std::string& target, mode_t mode, std::string& name) {
  for (int tries = 0; tries < 100; ++tries) {
    name = target + ".incomplete-" + UniqueSuffix();
    const int fd = OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The replaced file's owner and group (best effort: only root may give a
// file away) and its permission bits; setuid and setgid stay off, as a write
// to the file would have cleared them.
bool KeepOwnerAndMode(int fd, const struct stat& was) {
  const bool owned = fchown(fd, was.st_uid, was.st_gid) == 0 ||
                     fchown(fd, static_cast<uid_t>(-1), was.st_gid) == 0;
  (void)owned;
  return fchmod(fd, was.st_mode & 0777) == 0;
}

// True when the plain open would write the existing regular file `was`,
// named `path` and found at `target`, and a file beside it may take its name.
bool MayReplace(const char* path, const std::string& target, const struct stat& was) {
  // the permission bits, ACLs, a read-only mount, an immutable file, as open
  // weighs them for the user the run is
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return false;
  struct statx at;
  if (statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &at) != 0) return false;
  if (makedev(at.stx_dev_major, at.stx_dev_minor) != was.st_dev || at.stx_ino != was.st_ino)
    return false;
  // an append-only file cannot be opened to be truncated, and a file mounted
  // over its name cannot be renamed over
  const uint64_t refused = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE | STATX_ATTR_MOUNT_ROOT;
  if ((at.stx_attributes & at.stx_attributes_mask & refused) != 0) return false;
  // in a sticky folder (/tmp) only the owner of the file or of the folder
  // may rename over it, and the plain open may refuse another's file there
  // (protected_regular)
  struct stat folder;
  if (stat(FolderOf(target).c_str(), &folder) != 0) return false;
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || was.st_uid == user || folder.st_uid == user;
}

}  // namespace

OutputFile::~OutputFile() { AbandonOutput(*this); }

bool OpenOutput(const char* path, OutputFile& file) {
  file.failed = false;
  file.temporary.clear();
  file.target.clear();
  // A regular file, or a name yet to be made, is written beside its name. A
  // FIFO, a device, anything else, and every doubt go to the plain open,
  // which fails where it always failed. The path is looked up by the kernel
  // first, so that the rules on following links (protected_symlinks) hold.
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  const bool missing = !exists && errno == ENOENT;
  std::string target;
  bool found = false;
  if (((exists && S_ISREG(st.st_mode)) || missing) && FollowLinks(path, target, found) &&
      found == exists && (missing || MayReplace(path, target, st))) {
    std::string temporary;
    int fd = CreateTemporary(target, exists ? st.st_mode & 0777 : 0666, temporary);
    struct stat beside;
    if (fd >= 0 && exists &&
        !(fstat(fd, &beside) == 0 && beside.st_dev == st.st_dev && KeepOwnerAndMode(fd, st))) {
      close(fd);
      unlink(temporary.c_str());
      fd = -1;
    }
    if (fd >= 0) {
      file.fd = fd;
      file.temporary = temporary;
      file.target = target;
      return true;
    }
  }
  // Where nothing can be made beside it (a folder without write permission,
  // a name at the length limit), the result is written in place, as it
  // always was.
  return OpenInPlace(path, file);
}

void ReserveOutput(OutputFile& file, uint64_t bytes) {
  struct stat st;
  if (bytes == 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // best effort: where it is not supported the writes allocate as they go
  (void)fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

void WriteOutput(OutputFile& file, const char* data, size_t size) {
  while (size > 0 && !file.failed) {
    const ssize_t put = write(file.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      file.failed = true;
      break;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
}

bool CloseOutput(OutputFile& file) {
  const bool closed = close(file.fd) == 0;
  file.fd = -1;
  bool ok = closed && !file.failed;
  if (!file.temporary.empty()) {
    // No fsync: the rename makes the name appear only once the data is all
    // written, which is what a killed run must not break; surviving a crash
    // of the machine would cost a flush of the whole result.
    if (ok) ok = rename(file.temporary.c_str(), file.target.c_str()) == 0;
    if (!ok) unlink(file.temporary.c_str());
    file.temporary.clear();
    file.target.clear();
  }
  return ok;
}

void AbandonOutput(OutputFile& file) {
  if (file.fd < 0 && file.temporary.empty()) return;
  file.failed = true;
  (void)CloseOutput(file);
}

}  // namespace vantor
