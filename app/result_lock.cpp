#include "result_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interrupt.h"
#include "output_file.h"

namespace vantor {

namespace {

// The interruption signals held off this thread for a scope, so that a
// lock file held is registered with the handlers before they can run here.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process id in a lock file held by another run. Its holder writes it
// just after taking the lock: a moment's wait for it.
long ReadHolder(int fd) {
  for (int tries = 0; tries < 200; ++tries) {
    char text[32];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got > 1 && text[got - 1] == '\n') {
      text[got] = '\0';
      char* end = nullptr;
      const long pid = std::strtol(text, &end, 10);
      if (pid > 0 && *end == '\n') return pid;
    }
    timespec pause = {0, 1000000};  // 1 ms
    nanosleep(&pause, nullptr);
  }
  return 0;
}

// This process's id in its lock file. Where it cannot be written the file
// stands for the lock all the same, its holder unknown; a file size limit
// below it would end the run by SIGXFSZ.
void WriteHolder(int fd) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(length))
    return;
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text, static_cast<size_t>(length), 0);
}

}  // namespace

std::string ResultLockPath(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return "";
  std::string target;
  bool exists = false;
  if (!FollowResultLinks(path, target, exists)) return "";
  const size_t slash = target.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + "." + target.substr(base) + ".lock";
}

bool ResultLocks::Take(const char* path, long& holder) {
  holder = 0;
  const std::string lockPath = ResultLockPath(path);
  if (lockPath.empty()) return true;
  const SignalsHeld held;
  // A holder removes its file while it holds the lock; a lock taken on a
  // file that no longer has the name is no lock, and is taken again.
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // no lock file can be made here
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      close(fd);
      return true;
    }
    for (const Held& h : held_) {
      if (h.device == opened.st_dev && h.inode == opened.st_ino) {
        close(fd);  // this run's already: another description would conflict with it
        return true;
      }
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) {
        holder = ReadHolder(fd);
        close(fd);
        return false;
      }
      close(fd);
      return true;  // a file system without locks
    }
    struct stat named;
    if (stat(lockPath.c_str(), &named) != 0 || !SameFile(named, opened)) {
      close(fd);
      continue;
    }
    WriteHolder(fd);
    held_.push_back(
        Held{lockPath, fd, RegisterLockFile(lockPath.c_str()), opened.st_dev, opened.st_ino});
    return true;
  }
  return true;
}

void ResultLocks::Release() {
  if (held_.empty()) return;
  const SignalsHeld held;
  for (auto h = held_.rbegin(); h != held_.rend(); ++h) {
    if (!ClaimLockFile(h->entry)) WaitForTheEnd();
    // removed while still held, so that no run takes a lock on it once it
    // has lost its name; a result written over the name is left alone
    struct stat named, opened;
    if (stat(h->path.c_str(), &named) == 0 && fstat(h->fd, &opened) == 0 &&
        SameFile(named, opened))
      unlink(h->path.c_str());
    close(h->fd);
  }
  held_.clear();
}

}  // namespace vantor
