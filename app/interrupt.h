// A run stopped by SIGINT, SIGTERM or SIGHUP: the temporary files of the
// results still being written are removed, one line on standard error says
// which results were not written, and the process ends by the signal itself
// (its default action, re-raised), so that its status is the signal's: 128 +
// its number as the shell sees it. Results written directly (a FIFO, a
// device, standard output, a file whose folder takes no temporary file) are
// left as they are, and the line names those being written as cut short.
// The lock files of the run's result names are removed too.
//
// The lines, each name as PrintableName shows it:
//   NAME: interrupted; no result written
//   NAME: interrupted; 'A' written, 'B' not      (A complete, B being written)
//   NAME: interrupted; 'A' written, no other result
//   NAME: interrupted; 'C' cut short, no other result  (C written directly)
//   NAME: interrupted; 'A' written, 'C' cut short, 'B' not written
#pragma once

namespace vantor {

// Installs the handlers, once; a signal that the process was started with
// ignored (nohup) stays ignored.
void InstallInterruptHandlers();
// Puts back the actions that the signals had before; results written from
// then on are not registered.
void RemoveInterruptHandlers();

// The handlers for the span of a run: installed by the constructor (when
// `install`), removed by the destructor, so that a signal in the teardown
// after the run (mpirun ending the ranks of a failed job while they
// finalize) acts as it always did.
class InterruptHandlers {
 public:
  explicit InterruptHandlers(bool install = true) : installed_(install) {
    if (installed_) InstallInterruptHandlers();
  }
  ~InterruptHandlers() {
    if (installed_) RemoveInterruptHandlers();
  }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  bool installed_;
};

// The registry that the handlers read, kept by the output files; it holds
// nothing until the handlers are installed. A result is registered before
// its file is created: `result` is its name as given, `temporary` the file
// it is written under until complete, or empty when it is written directly.
// Returns the entry, or -1 when the registry has no room (the file then is
// not removed on interruption). Once the handlers have started, a result
// cannot begin any more: the call waits for the end.
int RegisterResult(const char* result, const char* temporary);
// The file now exists: the entry covers it.
void ResultOpened(int entry);
// The temporary took the result's name: from now on the result is written.
void ResultWritten(int entry);
// The result will not be written: the caller removes its temporary (if
// any) after ResultDropped and then releases the entry with ResultGone.
void ResultDropped(int entry);
void ResultGone(int entry);

// The lock files of the run's result names (result_lock.h), which the
// handlers remove as well; registered once the lock is held. Returns the
// entry, or -1 (no handlers, or no room: the file is then left behind on
// interruption, where it stops no later run).
int RegisterLockFile(const char* path);
// Before the caller removes the file itself: false when a handler is
// removing it, and the run is ending (WaitForTheEnd).
bool ClaimLockFile(int entry);

// True once an interruption is being handled: an operation that failed may
// have failed because of it, and the caller had better wait for the end
// (WaitForTheEnd) than report the failure.
bool Interrupted();
[[noreturn]] void WaitForTheEnd();

}  // namespace vantor
