#include "platform/worker_thread.h"

#include <sched.h>
#include <signal.h>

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

void init_handoff(Handoff& handoff) {
  pthread_mutex_init(&handoff.mutex, nullptr);
  pthread_cond_init(&handoff.changed, nullptr);
}

void destroy_handoff(Handoff& handoff) {
  pthread_cond_destroy(&handoff.changed);
  pthread_mutex_destroy(&handoff.mutex);
}

}  // namespace kx7
