#include "platform/worker_thread.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace kx7 {
namespace {

// The decoder's state lives on its thread's stack; a small fixed stack keeps
// the footprint known on every C library.
constexpr size_t kWorkerStack = 256 * 1024;

void* run_worker(void* worker) {
  const WorkerThread& w = *static_cast<WorkerThread*>(worker);
  w.work(w.context);
  return nullptr;
}

}  // namespace

bool worker_runs_alongside() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
  return CPU_COUNT(&cpus) >= 2;
}

bool start_worker(WorkerThread& worker, void (*work)(void* context), void* context) {
  worker.started = false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  // The new thread inherits the mask: signals go to the program's thread,
  // whose handlers restore the terminal.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  worker.work = work;
  worker.context = context;
  worker.started = pthread_create(&worker.thread, &attributes, run_worker, &worker) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return worker.started;
}

void join_worker(WorkerThread& worker) {
  if (worker.started) pthread_join(worker.thread, nullptr);
  worker.started = false;
}

void init_handoff(Handoff& handoff) { handoff = {0, 0}; }

void destroy_handoff(Handoff&) {}

namespace {

// The kernel's futex operations on a word of this process alone (not
// every C library's headers carry linux/futex.h).
constexpr int kFutexWait = 0 | 128;
constexpr int kFutexWake = 1 | 128;

// Sleeps while `word` still holds `expected`.
void futex_wait(uint32_t& word, uint32_t expected) {
  syscall(SYS_futex, &word, kFutexWait, expected, nullptr, nullptr, 0);
}

void futex_wake(uint32_t& word, int sides) {
  syscall(SYS_futex, &word, kFutexWake, sides, nullptr, nullptr, 0);
}

// Takes the lock marked 2, so that its unlock wakes any other sleeper.
void lock_contended(Handoff& handoff) {
  while (__atomic_exchange_n(&handoff.held, 2u, __ATOMIC_ACQUIRE) != 0) {
    futex_wait(handoff.held, 2);
  }
}

}  // namespace

void lock(Handoff& handoff) {
  uint32_t free_lock = 0;
  if (!__atomic_compare_exchange_n(&handoff.held, &free_lock, 1u, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED)) {
    lock_contended(handoff);
  }
}

void unlock(Handoff& handoff) {
  if (__atomic_exchange_n(&handoff.held, 0u, __ATOMIC_RELEASE) == 2) futex_wake(handoff.held, 1);
}

// `changes` is read with the lock held: a wake after the unlock moves it,
// and the sleep then returns at once instead of missing that wake.
void wait(Handoff& handoff) {
  const uint32_t seen = __atomic_load_n(&handoff.changes, __ATOMIC_RELAXED);
  unlock(handoff);
  futex_wait(handoff.changes, seen);
  lock_contended(handoff);
}

void wake(Handoff& handoff) {
  __atomic_add_fetch(&handoff.changes, 1u, __ATOMIC_RELEASE);
  futex_wake(handoff.changes, INT32_MAX);
}

}  // namespace kx7
