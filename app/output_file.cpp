#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include "interrupt.h"
#include "result_space.h"
#include "vantor_text.h"

namespace vantor {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A link of /proc (/dev/stdout, /dev/fd/N) stands for an open file, not for
// the name it reads as.
bool OnProc(const std::string& name) {
  struct statfs fs;
  return statfs(FolderOf(name).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

bool FollowResultLinks(const char* path, std::string& name, bool& exists) {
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

namespace {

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

// Opens `name` for the result `result` with its entry in the interruption
// registry, made before the file so that no moment has a file unknown to
// the handlers.
int OpenRegistered(const char* result, const char* name, int flags, mode_t mode, int& entry) {
  entry = RegisterResult(result, (flags & O_EXCL) != 0 ? name : "");
  const int fd = OpenRetrying(name, flags, mode);
  const int error = errno;
  if (fd >= 0)
    ResultOpened(entry);
  else
    ResultGone(entry);  // no file was made
  errno = error;
  return fd;
}

// A new file beside `target`, created with `mode` under the umask, as the
// plain open creates a result: NAME.incomplete-XXXXXX, which tells whose it
// is, or, where that name is too long, a short hidden name in the same
// folder, so that a result of any name is written whole or not at all. A
// path so near PATH_MAX that not even that fits reaches the folder through
// a descriptor of it (`folder`, to be closed once the file is done), as
// /proc/self/fd/N/.vantor-XXXXXX, a name that the interruption handler can
// remove as it removes any other.
int CreateTemporary(const char* result, const std::string& target, mode_t mode, std::string& name,
                    int& entry, int& folder) {
  folder = -1;
  const size_t slash = target.rfind('/');
  const std::string beside = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  enum { kLong, kShort, kThroughFolder } form = kLong;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string suffix = UniqueSuffix();
    if (form == kLong)
      name = target + ".incomplete-" + suffix;
    else if (form == kShort)
      name = beside + ".vantor-" + suffix;
    else
      name = "/proc/self/fd/" + std::to_string(folder) + "/.vantor-" + suffix;
    const int fd =
        OpenRegistered(result, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode, entry);
    if (fd >= 0) return fd;
    if (errno == ENAMETOOLONG && form == kLong) {
      form = kShort;
    } else if (errno == ENAMETOOLONG && form == kShort && slash != std::string::npos) {
      folder = open(slash == 0 ? "/" : beside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) return -1;
      form = kThroughFolder;
    } else if (errno != EEXIST) {
      break;
    }
  }
  const int error = errno;
  if (folder >= 0) close(folder);
  folder = -1;
  errno = error;
  return -1;
}

void RemoveTemporary(const std::string& name, int entry) {
  ResultDropped(entry);
  unlink(name.c_str());
  ResultGone(entry);
}

const char kAccessAcl[] = "system.posix_acl_access";

// One extended attribute list or value of `path`, grown until it fits.
bool ReadAttribute(const std::string& path, const char* name, std::vector<char>& out) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = name == nullptr ? llistxattr(path.c_str(), nullptr, 0)
                                         : lgetxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = name == nullptr ? llistxattr(path.c_str(), out.data(), out.size())
                                        : lgetxattr(path.c_str(), name, out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between
  }
  return false;
}

// The extended attributes of the replaced file `from` onto the new file, its
// POSIX ACL (an attribute too) among them, so that no libacl is needed. Each
// is best effort (a security label may be refused), but the answer tells
// whether the new file's access is the old one's: false when the old file's
// ACL could not be carried over or could not be read.
bool KeepAttributes(int fd, const std::string& from) {
  std::vector<char> names;
  if (!ReadAttribute(from, nullptr, names))
    return errno == ENOTSUP;  // a file system without attributes has no ACL either
  bool hadAcl = false, aclKept = true;
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    hadAcl = hadAcl || acl;
    const bool copied =
        ReadAttribute(from, name, value) && fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
    if (acl && !copied) aclKept = false;
  }
  // an ACL that the folder's default gave the new file, which the old one had not
  if (!hadAcl && fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    return false;
  return aclKept;
}

// The replaced file's owner and group (where the process may set them: only
// root may give a file away), its extended attributes and ACL, and its
// permission bits; setuid and setgid stay off, as a write to the file would
// have cleared them. What cannot be carried over is narrowed, never widened:
// without the old group no group access, without the old ACL none beyond
// the owner's.
bool KeepOwnerAndMode(int fd, const std::string& from, const struct stat& was) {
  // a failure shows in the group checked below
  if (fchown(fd, was.st_uid, was.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0) {
  }
  mode_t mode = was.st_mode & 0777;
  if (!KeepAttributes(fd, from)) mode &= 0700;
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if (now.st_gid != was.st_gid) mode &= ~static_cast<mode_t>(070);
  // on a file with an ACL the group bits are its mask, as they were the old one's
  return fchmod(fd, mode) == 0;
}

// The plain open, which has always decided whether a result can be opened.
bool OpenInPlace(const char* path, OutputFile& file) {
  file.fd = OpenRegistered(path, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, file.entry);
  return file.fd >= 0;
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

// The first failure of a file is the one that tells why.
void Failed(OutputFile& file, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Failed(OutputFile& file, const char* format, ...) {
  file.failed = true;
  if (!file.failure.empty()) return;
  va_list args;
  va_start(args, format);
  file.failure = FormattedV(format, args);
  va_end(args);
}

// The path as the failure texts show it (PrintableName).
std::string Shown(const std::string& path) { return PrintableName(path); }

}  // namespace

OutputFile::~OutputFile() { AbandonOutput(*this); }

bool OpenOutput(const char* path, OutputFile& file) {
  file.failed = false;
  file.folder = -1;
  file.temporary.clear();
  file.target.clear();
  file.entry = -1;
  file.name = path;
  file.written = 0;
  file.failure.clear();
  file.gzip = GzipName(path);
  // A regular file, or a name yet to be made, is written beside its name. A
  // FIFO, a device, anything else, and every doubt go to the plain open,
  // which fails where it always failed. The path is looked up by the kernel
  // first, so that the rules on following links (protected_symlinks) hold.
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  const bool missing = !exists && errno == ENOENT;
  std::string target;
  bool found = false;
  if (((exists && S_ISREG(st.st_mode)) || missing) && FollowResultLinks(path, target, found) &&
      found == exists && (missing || MayReplace(path, target, st))) {
    std::string temporary;
    int entry = -1, folder = -1;
    int fd =
        CreateTemporary(path, target, exists ? st.st_mode & 0777 : 0666, temporary, entry, folder);
    struct stat beside;
    if (fd >= 0 && exists &&
        !(fstat(fd, &beside) == 0 && beside.st_dev == st.st_dev &&
          KeepOwnerAndMode(fd, target, st))) {
      close(fd);
      RemoveTemporary(temporary, entry);
      if (folder >= 0) close(folder);
      fd = -1;
    }
    if (fd >= 0) {
      file.fd = fd;
      file.folder = folder;
      file.temporary = temporary;
      file.target = target;
      file.entry = entry;
      return true;
    }
  }
  // Where nothing can be made beside it (a folder without write permission),
  // the result is written in place, as it always was.
  if (OpenInPlace(path, file)) return true;
  const int error = errno;
  Failed(file, exists ? "cannot open '%s' for writing: %s" : "cannot create '%s': %s",
         Shown(path).c_str(), std::strerror(error));
  file.failed = false;  // nothing to close: the caller falls back or reports
  errno = error;
  return false;
}

bool ReserveOutput(OutputFile& file, uint64_t bytes) {
  struct stat st;
  if (bytes == 0 || file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  std::string refusal;
  if (ReserveRoom(file.fd, file.name.c_str(), bytes, refusal)) return true;
  Failed(file, "%s", refusal.c_str());
  return false;
}

void WriteOutput(OutputFile& file, const char* data, size_t size) {
  while (size > 0 && !file.failed) {
    const ssize_t put = write(file.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // a write that takes nothing of a regular file has met the end of its room
      const int error = put < 0 ? errno : ENOSPC;
      Failed(file, "cannot write '%s': %s", Shown(file.name).c_str(), std::strerror(error));
      break;
    }
    data += put;
    size -= static_cast<size_t>(put);
    file.written += static_cast<uint64_t>(put);
  }
}

PositionalWriteFn positionalWrite = pwrite;
bool positionalOutputAllowed = true;

bool PositionalOutput(const OutputFile& file) {
  struct stat st;
  return positionalOutputAllowed && !file.gzip && !file.temporary.empty() && file.fd >= 0 &&
         fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
}

int WriteOutputAt(const OutputFile& file, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t put = positionalWrite(file.fd, data, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : ENOSPC;  // as WriteOutput judges it
    data += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return 0;
}

void WroteOutputAt(OutputFile& file, size_t size, int error) {
  if (error != 0) {
    Failed(file, "cannot write '%s': %s", Shown(file.name).c_str(), std::strerror(error));
    return;
  }
  file.written += size;
}

bool CloseOutput(OutputFile& file) {
  const bool closed = close(file.fd) == 0;
  const int closeError = errno;
  if (!closed)
    Failed(file, "cannot write '%s': %s", Shown(file.name).c_str(), std::strerror(closeError));
  file.fd = -1;
  bool ok = closed && !file.failed;
  if (!file.temporary.empty()) {
    // No fsync: the rename makes the name appear only once the data is all
    // written, which is what a killed run must not break; surviving a crash
    // of the machine would cost a flush of the whole result.
    if (ok) {
      ok = rename(file.temporary.c_str(), file.target.c_str()) == 0;
      const int error = errno;
      // an interruption on another thread may have removed the file first:
      // the run is ending, and this is no failure to report
      if (!ok && Interrupted()) WaitForTheEnd();
      if (!ok)
        Failed(file, "cannot put the finished file in place as '%s': %s", Shown(file.name).c_str(),
               std::strerror(error));
    }
    if (ok)
      ResultWritten(file.entry);
    else
      RemoveTemporary(file.temporary, file.entry);
    if (file.folder >= 0) close(file.folder);
    file.folder = -1;
    file.temporary.clear();
    file.target.clear();
  } else if (ok) {
    ResultWritten(file.entry);
  } else {
    ResultGone(file.entry);
  }
  file.entry = -1;
  return ok;
}

void AbandonOutput(OutputFile& file) {
  if (file.fd < 0 && file.temporary.empty()) return;
  file.failed = true;
  (void)CloseOutput(file);
}

bool GzipName(const char* path) {
  const size_t length = std::strlen(path);
  return length >= 3 && std::strcmp(path + length - 3, ".gz") == 0;
}

namespace {

// Level 1: the results are repetitive text that the fastest level already
// shrinks several times, at several times the speed of the default level.
const int kGzipLevel = 1;

}  // namespace

bool AppendGzipMember(const char* data, size_t size, std::string& out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // 16 + 15: a gzip wrapper (no name, time 0) around a 32 KiB window
  if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  const size_t old = out.size();
  const size_t bound = deflateBound(&z, size);
  try {
    out.resize(old + bound);
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    return false;
  }
  const size_t kPiece = size_t(1) << 30;  // zlib counts in 32 bits
  int status = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && size > 0) {
      const size_t in = std::min(size, kPiece);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z.avail_in = static_cast<uInt>(in);
      data += in;
      size -= in;
    }
    const size_t room = bound - static_cast<size_t>(z.total_out);
    z.next_out = reinterpret_cast<Bytef*>(&out[old + static_cast<size_t>(z.total_out)]);
    z.avail_out = static_cast<uInt>(std::min(room, kPiece));
    const bool last = size == 0;
    status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) break;
    if (status == Z_BUF_ERROR && room == 0) break;  // cannot happen within the bound
  }
  out.resize(old + static_cast<size_t>(z.total_out));
  deflateEnd(&z);
  if (status != Z_STREAM_END) {
    out.resize(old);
    return false;
  }
  return true;
}

size_t GzipMemberBound(size_t size) {
  // compressBound holds a zlib wrapper of 6 bytes; a gzip one takes 18
  return static_cast<size_t>(compressBound(static_cast<uLong>(size))) + 32;
}

}  // namespace vantor
