// A second thread and the one lock and condition the two threads share.
//
// The self-extractor decodes on a worker while its own thread writes the
// files; everything the user sees stays on the program's thread, so the
// worker runs with every signal blocked.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace kx7 {

// Stays in place while the thread runs.
struct WorkerThread {
  pthread_t thread;
  bool started;
  void (*work)(void* context);
  void* context;
};

// Runs work(context) on a new thread with every signal blocked. False, with
// nothing started, when the host gives no thread.
bool start_worker(WorkerThread& worker, void (*work)(void* context), void* context);
void join_worker(WorkerThread& worker);

// Whether a second thread gets a processor of its own: with one, waiting
// for the other thread by spinning would only slow it down.
bool worker_runs_alongside();

// How often a waiting side looks again before it sleeps, and the pause
// between looks: a few microseconds in all, for the other side that is
// about to move; longer spins cost a processor what a sleep would save.
inline constexpr int kWorkerSpins = 100;
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Counters shared by the two threads, sequentially consistent. (The
// compiler's own operations: the library's atomics header needs more of the
// C++ runtime than the self-extractor carries.)
template <typename T>
inline T shared_load(const T& value) {
  return __atomic_load_n(&value, __ATOMIC_SEQ_CST);
}
template <typename T>
inline void shared_store(T& value, T to) {
  __atomic_store_n(&value, to, __ATOMIC_SEQ_CST);
}
template <typename T>
inline void shared_add(T& value, T amount) {
  __atomic_add_fetch(&value, amount, __ATOMIC_SEQ_CST);
}

// A lock and one condition for both directions: each side waits for the
// other to move a counter and wakes it after moving one itself. Built on
// the kernel's futex: the C library's mutex and condition would bring 4 KB
// of kinds and timeouts the self-extractor never uses into its image.
struct Handoff {
  uint32_t held;     // 0 free, 1 held, 2 held and a side may sleep on it
  uint32_t changes;  // moved by every wake
};

void init_handoff(Handoff& handoff);
void destroy_handoff(Handoff& handoff);
void lock(Handoff& handoff);
void unlock(Handoff& handoff);
// With the lock held: sleeps until woken (or spuriously), lock held again.
void wait(Handoff& handoff);
// Wakes every side in wait().
void wake(Handoff& handoff);

}  // namespace kx7
