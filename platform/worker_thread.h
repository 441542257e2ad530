// A second thread and the one lock and condition the two threads share.
//
// The self-extractor decodes on a worker while its own thread writes the
// files; everything the user sees stays on the program's thread, so the
// worker runs with every signal blocked.
#pragma once

#include <pthread.h>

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

// A mutex and one condition for both directions: each side waits for the
// other to move a counter and wakes it after moving one itself.
struct Handoff {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
};

void init_handoff(Handoff& handoff);
void destroy_handoff(Handoff& handoff);
inline void lock(Handoff& handoff) { pthread_mutex_lock(&handoff.mutex); }
inline void unlock(Handoff& handoff) { pthread_mutex_unlock(&handoff.mutex); }
// With the lock held: sleeps until woken (or spuriously), lock held again.
inline void wait(Handoff& handoff) { pthread_cond_wait(&handoff.changed, &handoff.mutex); }
inline void wake(Handoff& handoff) { pthread_cond_broadcast(&handoff.changed); }

}  // namespace kx7
