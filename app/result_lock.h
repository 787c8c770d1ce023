// Advisory locks on a run's result names, so that two runs never write one
// result at once: a run takes the lock of each of its results before it
// reads its table and holds it until its results are in place; a run that
// finds one held stops.
//
// The lock of result NAME is an open-file-description lock on .NAME.lock,
// beside the file that NAME's symbolic links lead to, holding the holder's
// process id. The kernel releases it when its holder dies, so that a file
// left by a killed run stops nobody; the holder removes it when done (and
// the interruption handlers when the run is stopped). A result that is no
// regular file (a device, a FIFO, standard output) takes no lock, and
// neither does one beside which no lock file can be made (a folder without
// write permission, a name at the length limit).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantor {

// The lock file of result `path`; empty when the result takes no lock.
std::string ResultLockPath(const char* path);

class ResultLocks {
 public:
  ResultLocks() = default;
  ~ResultLocks() { Release(); }
  ResultLocks(const ResultLocks&) = delete;
  ResultLocks& operator=(const ResultLocks&) = delete;

  // Locks result `path` for this run (a second name of a file already
  // locked is taken as locked); false when another run holds it, `holder`
  // then its process id (0 when it could not be read).
  bool Take(const char* path, long& holder);

  // Removes the lock files and releases the locks.
  void Release();

 private:
  struct Held {
    std::string path;
    int fd;
    int entry;  // in the interruption registry
    dev_t device;
    ino_t inode;
  };
  std::vector<Held> held_;
};

}  // namespace vantor
