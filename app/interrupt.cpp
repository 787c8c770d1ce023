#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include "messages.h"
#include "vantor_text.h"

namespace vantor {

namespace {

// Fixed storage: the handler may neither allocate nor lock. A name longer
// than a slot is simply not registered. The results' names are kept as the
// line shows them (PrintableName), escaped when registered, up to four
// bytes for one.
const int kEntries = 16;
const size_t kNameSize = 4096 + 32;  // PATH_MAX and ".incomplete-XXXXXX"
const size_t kShownSize = 4 * kNameSize;
const int kWrittenSlots = 8;

enum EntryState : int {
  kFree = 0,
  kClaimed,   // names being copied in; no file is made until kOpening
  kOpening,   // the file may be being created
  kWriting,   // the file exists
  kDropping,  // the temporary is being removed
};

std::atomic<int> states[kEntries];
char results[kEntries][kShownSize];
char temporaries[kEntries][kNameSize];  // "" for a result written directly

// Results that took their names, for the line; a slot is read once ready.
std::atomic<int> writtenClaimed(0);
std::atomic<int> writtenReady[kWrittenSlots];
char written[kWrittenSlots][kShownSize];

// Lock files: free, held (the handler may remove it), being removed, or
// having its name copied in.
enum LockState : int { kNoLock = 0, kLockHeld, kLockRemoving, kLockNaming };
const int kLockEntries = 4;
std::atomic<int> lockStates[kLockEntries];
char lockFiles[kLockEntries][kNameSize];

std::atomic<bool> installed(false);
std::atomic<int> handling(0);
bool clearProgressLine = false;  // standard error was a terminal at the start

// The handler's line, built without allocating; a line of many long names is cut.
struct Line {
  char text[4 * kShownSize + 256];
  size_t size = 0;
  void Add(const char* s) {
    while (*s != '\0' && size + 1 < sizeof text) text[size++] = *s++;
  }
  void AddNames(const char* const* names, int count) {
    for (int k = 0; k < count; ++k) {
      if (k > 0) Add(", ");
      Add("'");
      Add(names[k]);
      Add("'");
    }
  }
};

Line line;

void Put(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(STDERR_FILENO, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    size -= static_cast<size_t>(put);
  }
}

bool Listed(const char* name, const char* const* names, int count) {
  for (int k = 0; k < count; ++k)
    if (std::strcmp(names[k], name) == 0) return true;
  return false;
}

void Nap() {
  timespec pause = {0, 1000000};  // 1 ms
  nanosleep(&pause, nullptr);
}

void OnSignal(int signal) {
  const int saved = errno;
  if (handling.exchange(1) != 0) {
    // another thread is handling an interruption and ends the process
    for (;;) pause();
  }
  const char* writtenNames[kWrittenSlots + kEntries];
  const char* notWritten[kEntries];
  const char* cut[kEntries];  // written directly, stopped part-way: a cut file or stream
  int writtenCount = 0, notWrittenCount = 0, cutCount = 0;
  // the entries first: a result that leaves its entry has been named among
  // the written ones before
  for (int e = 0; e < kEntries; ++e) {
    int state = states[e].load();
    // a temporary being created by another thread: let it appear, so that
    // it can be removed (on this thread the wait just runs out)
    for (int naps = 0; state == kOpening && temporaries[e][0] != '\0' && naps < 50; ++naps) {
      Nap();
      state = states[e].load();
    }
    if (state == kFree || state == kClaimed) continue;
    const char* temporary = temporaries[e];
    bool removed = false, renamed = false;
    if (temporary[0] != '\0') {
      removed = unlink(temporary) == 0;
      // the file system decides a race with the rename: gone means renamed
      renamed = !removed && errno == ENOENT && state == kWriting;
    }
    if (renamed) {
      if (!Listed(results[e], writtenNames, writtenCount))
        writtenNames[writtenCount++] = results[e];
    } else if (temporary[0] == '\0') {
      // its open may have truncated it: not "not written"
      if (!Listed(results[e], cut, cutCount)) cut[cutCount++] = results[e];
    } else if (!Listed(results[e], notWritten, notWrittenCount)) {
      notWritten[notWrittenCount++] = results[e];
    }
  }
  for (int k = 0; k < kWrittenSlots; ++k)
    if (writtenReady[k].load() != 0 && !Listed(written[k], writtenNames, writtenCount))
      writtenNames[writtenCount++] = written[k];
  // the process still holds the locks: no other run can have made a file
  // under these names
  for (int e = 0; e < kLockEntries; ++e) {
    int held = kLockHeld;
    if (lockStates[e].compare_exchange_strong(held, kLockRemoving)) unlink(lockFiles[e]);
  }

  if (clearProgressLine)
    Put("\r                                                            \r", 62);
  line.size = 0;
  line.Add(ProgramName());
  line.Add(": interrupted; ");
  if (writtenCount == 0 && cutCount == 0) {
    line.Add("no result written");
  } else {
    if (writtenCount > 0) {
      line.AddNames(writtenNames, writtenCount);
      line.Add(" written, ");
    }
    if (cutCount > 0) {
      line.AddNames(cut, cutCount);
      line.Add(" cut short, ");
    }
    if (notWrittenCount == 0) {
      line.Add("no other result");
    } else {
      line.AddNames(notWritten, notWrittenCount);
      line.Add(cutCount == 0 ? " not" : " not written");
    }
  }
  line.text[line.size++] = '\n';
  Put(line.text, line.size);

  // the default action, so that the status is the signal's
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  errno = saved;
  _exit(128 + signal);
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
bool replaced[3] = {false, false, false};

}  // namespace

void InstallInterruptHandlers() {
  if (installed.exchange(true)) return;
  // the written results named are this run's
  for (std::atomic<int>& ready : writtenReady) ready.store(0);
  writtenClaimed.store(0);
  clearProgressLine = isatty(STDERR_FILENO) != 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);  // one interruption at a time per thread
  action.sa_flags = SA_RESTART;
  for (int k = 0; k < 3; ++k) {
    replaced[k] = false;
    if (sigaction(kSignals[k], nullptr, &previous[k]) != 0 || previous[k].sa_handler == SIG_IGN)
      continue;
    replaced[k] = sigaction(kSignals[k], &action, nullptr) == 0;
  }
}

void RemoveInterruptHandlers() {
  if (!installed.load()) return;
  for (int k = 0; k < 3; ++k)
    if (replaced[k]) sigaction(kSignals[k], &previous[k], nullptr);
  installed.store(false);
}

int RegisterResult(const char* result, const char* temporary) {
  // without the handlers (a library user) nobody reads the registry
  if (!installed.load()) return -1;
  if (temporary == nullptr) temporary = "";
  if (std::strlen(result) >= kNameSize || std::strlen(temporary) >= kNameSize) return -1;
  const std::string shown = PrintableName(result);  // at most kShownSize - 4 bytes
  for (int e = 0; e < kEntries; ++e) {
    int expected = kFree;
    if (!states[e].compare_exchange_strong(expected, kClaimed)) continue;
    std::strcpy(results[e], shown.c_str());
    std::strcpy(temporaries[e], temporary);
    states[e].store(kOpening);
    // a handler that started may have looked past the entry: no file then
    if (handling.load() != 0) {
      states[e].store(kFree);
      WaitForTheEnd();
    }
    return e;
  }
  return -1;
}

void ResultOpened(int entry) {
  if (entry >= 0) states[entry].store(kWriting);
}

void ResultWritten(int entry) {
  if (entry < 0) return;
  const int slot = writtenClaimed.fetch_add(1);
  if (slot < kWrittenSlots) {
    std::strcpy(written[slot], results[entry]);
    writtenReady[slot].store(1);
  } else {
    writtenClaimed.store(kWrittenSlots);  // full: later results are not named
  }
  states[entry].store(kFree);
}

void ResultDropped(int entry) {
  if (entry >= 0) states[entry].store(kDropping);
}

void ResultGone(int entry) {
  if (entry >= 0) states[entry].store(kFree);
}

int RegisterLockFile(const char* path) {
  if (!installed.load() || std::strlen(path) >= kNameSize) return -1;
  for (int e = 0; e < kLockEntries; ++e) {
    int expected = kNoLock;
    if (!lockStates[e].compare_exchange_strong(expected, kLockNaming)) continue;
    std::strcpy(lockFiles[e], path);
    lockStates[e].store(kLockHeld);
    // a handler that started may have looked past the entry
    if (handling.load() != 0) {
      int held = kLockHeld;
      if (lockStates[e].compare_exchange_strong(held, kNoLock)) unlink(path);
      WaitForTheEnd();
    }
    return e;
  }
  return -1;
}

bool ClaimLockFile(int entry) {
  if (entry < 0) return true;
  int held = kLockHeld;
  return lockStates[entry].compare_exchange_strong(held, kNoLock);
}

bool Interrupted() { return handling.load() != 0; }

void WaitForTheEnd() {
  for (;;) pause();
}

}  // namespace vantor
