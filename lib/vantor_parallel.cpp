/*
 * Starts threads that wait at a gate until every one of them is running. Start gives each new
 * thread a slot and counts it, and Run reports the thread ready and blocks. Open waits for the
 * ready count to reach the started count, then releases them together; the destructor does this
 * too, so no started thread stays blocked.
 */
#include "vantor_parallel.h"

#include <exception>

#include "vantor_memory.h"

namespace vantor {

void MakeThreadLocals() {
  // the runtime's exception state lives in its thread-local storage; the
  // look is declared pure, so its result has to be kept
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}

ThreadStarts::ThreadStarts(uint64_t most) {
  MakeThreadLocals();
  if (most > 0) {
    slots_.reset(new Slot[most]);
    // the system's own view: a test's smaller machine is for the budgets
    const uint64_t left = threadMemoryLeftSource();
    // Half the memory left is budgeted: if it would hold ten stacks with slack and most is 8, five
    // may start.
    const uint64_t fit = left / 2 / (kThreadStackBytes + kThreadSlackBytes);
    room_ = fit < most ? fit : most;
  }
  pthread_attr_init(&attr_);
  pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_JOINABLE);
  pthread_attr_setstacksize(&attr_, kThreadStackBytes);
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&cond_, nullptr);
}

ThreadStarts::~ThreadStarts() {
  Open();
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
  pthread_attr_destroy(&attr_);
}

bool ThreadStarts::Start(pthread_t* handle, void* (*start)(void*), void* arg, CreateFn create) {
  if (started_ >= room_) return false;
  Slot& slot = slots_[started_];
  slot.starts = this;
  slot.start = start;
  slot.arg = arg;
  // A failed create leaves started_ unchanged, so Open does not wait for that thread.
  if (create(handle, &attr_, Run, &slot) != 0) return false;
  pthread_mutex_lock(&mutex_);
  ++started_;
  pthread_mutex_unlock(&mutex_);
  return true;
}

void ThreadStarts::Open() {
  pthread_mutex_lock(&mutex_);
  while (ready_ < started_) pthread_cond_wait(&cond_, &mutex_);
  open_ = true;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void* ThreadStarts::Run(void* p) {
  // Copied, since the slots may be freed with their owner once the gate opens.
  const Slot slot = *static_cast<Slot*>(p);
  ThreadStarts& starts = *slot.starts;
  MakeThreadLocals();
  pthread_mutex_lock(&starts.mutex_);
  ++starts.ready_;
  pthread_cond_broadcast(&starts.cond_);
  while (!starts.open_) pthread_cond_wait(&starts.cond_, &starts.mutex_);
  pthread_mutex_unlock(&starts.mutex_);
  return slot.start(slot.arg);
}

}  // namespace vantor
