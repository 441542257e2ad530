#include "frontend/background_decoding.h"

#include <cstring>
#include <new>

#include "common/fatal.h"
#include "container/archive_input.h"
#include "container/parallel_stream.h"
#include "decoder/decode_stream.h"
#include "decoder/output_window.h"
#include "platform/processors.h"
#include "platform/worker_thread.h"

namespace kx7 {
namespace {

// 24 halves in flight, three quarters of a megabyte: room for either side
// to run on through a burst that suits it (small files for the writing,
// large ones for the decoder) while the other catches up.
constexpr uint32_t kSlots = 24;
// Decoding in parts, the runs come in parts of megabytes, and the digest
// check sets the pace: 4 MiB more (against 10 MiB per decoding thread)
// keeps the check fed while a part is finished, and each wake of a
// sleeping side, a cross-processor call that costs tens of microseconds
// under a hypervisor, then covers a megabyte.
constexpr uint32_t kPartSlots = 128;

// An ending met on the worker, to happen on the program's thread.
struct CarriedEnding {
  bool met;
  EndKind kind;
  int code;
  const char* message;  // the program's own texts, which stay
};

// One side's sleep: set under the lock, read by the other sides after each
// move of their own counts.
struct Sleeper {
  bool asleep;
  uint32_t wakes_at;  // the count that wakes it
};

// Shared by the threads: the worker decodes into the slots, the check ahead
// (when there is one) passes over each, then the program's thread consumes
// it and frees the slot. A side that finds nothing to do looks again for a
// few microseconds, then sleeps until the count it waits on has moved a
// batch, the run has finished or another side sleeps too.
struct ChunkRing {
  // Read and written through shared_load and shared_store only.
  uint32_t produced;  // moved by the worker
  uint32_t checked;   // moved by the check ahead; by the worker when it has none
  uint32_t consumed;  // moved by the program's thread
  bool finished;      // the worker's last run is out
  bool all_checked;   // and has passed the check ahead
  Sleeper writer;     // the program's thread, woken by `checked`
  Sleeper worker;     // woken by `consumed`
  Sleeper checker;    // the check's own thread, woken by `produced`
  Handoff handoff;
  CarriedEnding ending;  // set before finished
  ChunkConsumer* ahead;  // the check ahead on the worker; null otherwise
  uint32_t slots;        // kSlots or kPartSlots
  // A side that has gone to sleep is woken once the other has moved this
  // many halves: each sleep then covers several halves of work, not one.
  uint32_t wake_batch;
  uint8_t* bytes;   // slots * kHalfSize
  uint16_t* count;  // slots

  uint8_t* slot(uint32_t n) { return bytes + (n % slots) * kHalfSize; }
  uint16_t& count_of(uint32_t n) { return count[n % slots]; }
};

// Whether a count that only grows (and wraps) has reached `mark`.
constexpr bool reached(uint32_t count, uint32_t mark) {
  return static_cast<int32_t>(count - mark) >= 0;
}

bool another_asleep(const ChunkRing& ring, const Sleeper& self) {
  for (const Sleeper* side : {&ring.writer, &ring.worker, &ring.checker}) {
    if (side != &self && shared_load(side->asleep)) return true;
  }
  return false;
}

// Called by a side right after it moved `count`: wakes `other` when it
// sleeps and the count has reached its mark, or whatever the count when
// `always`. Sequentially consistent throughout, so that either the sleeper
// sees the new count or this side sees the sleeper.
void moved(ChunkRing& ring, const Sleeper& other, const uint32_t& count, bool always = false) {
  if (!shared_load(other.asleep)) return;
  if (!always && !reached(shared_load(count), shared_load(other.wakes_at))) return;
  lock(ring.handoff);
  wake(ring.handoff);
  unlock(ring.handoff);
}

// Waits until ready() holds; it sleeps until then, and until `count` has
// reached `wakes_at`, the run has finished or another side sleeps as well
// (whatever is ready then is all there will be). A side going to sleep
// wakes the sleeping others for the same reason.
template <typename Ready>
void wait_for(ChunkRing& ring, Sleeper& self, const uint32_t& count, uint32_t wakes_at,
              Ready ready) {
  for (int spin = 0; spin < kWorkerSpins; ++spin) {
    if (ready()) return;
    pause_briefly();
  }
  auto woken = [&] {
    return ready() && (reached(shared_load(count), wakes_at) || shared_load(ring.finished) ||
                       another_asleep(ring, self));
  };
  lock(ring.handoff);
  shared_store(self.wakes_at, wakes_at);
  shared_store(self.asleep, true);
  if (another_asleep(ring, self)) wake(ring.handoff);
  while (!woken()) wait(ring.handoff);
  shared_store(self.asleep, false);
  unlock(ring.handoff);
}

// The worker's side of the ring.
struct RingProducer final : ChunkConsumer {
  ChunkRing& ring;
  explicit RingProducer(ChunkRing& r) : ring(r) {}

  void consume_chunk(const uint8_t* bytes, uint16_t count) override {
    const uint32_t n = shared_load(ring.produced);
    wait_for(ring, ring.worker, ring.consumed, n + ring.wake_batch - ring.slots,
             [&] { return n - shared_load(ring.consumed) < ring.slots; });
    std::memcpy(ring.slot(n), bytes, count);
    ring.count_of(n) = count;
    if (ring.ahead != nullptr) ring.ahead->consume_chunk(ring.slot(n), count);
    shared_store(ring.produced, n + 1);
    if (checker_runs) {
      moved(ring, ring.checker, ring.produced);
      return;
    }
    // Without a thread of its own, the check ahead (if any) was just made.
    shared_store(ring.checked, n + 1);
    moved(ring, ring.writer, ring.checked);
  }

  bool checker_runs = false;
};

// Waits until the program's thread has consumed every run handed over; it
// then waits for the next one and leaves the console alone.
void wait_until_drained(ChunkRing& ring) {
  const uint32_t n = shared_load(ring.produced);
  wait_for(ring, ring.worker, ring.consumed, n, [&] { return shared_load(ring.consumed) == n; });
}

// The worker's volume source: the archive files through a platform of their
// own, so their error numbers never mix with those of the file writes; the
// next-disk prompt on the program's console once the ring is drained, so it
// comes after the same progress lines and the program's thread is idle
// while it is answered.
struct WorkerVolumes final : PlatformVolumes {
  WorkerVolumes(Platform& files, Platform& console, ChunkRing& r)
      : PlatformVolumes(files, console), ring(r) {}

  void ask_next_disk() override {
    wait_until_drained(ring);
    PlatformVolumes::ask_next_disk();
  }

  ChunkRing& ring;
};

// The archive file is the worker's until it is joined: the program's thread
// only consumes runs meanwhile.
struct DecodeJob {
  ChunkRing* ring;
  ArchiveFile* archive;
  VolumeSource* volumes;
  uint32_t limit;
  bool checker_runs;    // the check ahead has a thread of its own
  ArchiveParts* parts;  // the stream and its block index; null: in one piece
};

// The worker's last run is out: the program's thread (and the check ahead)
// learn it whatever they wait for.
void finish_runs(ChunkRing& ring, bool checker_runs) {
  shared_store(ring.finished, true);
  if (!checker_runs) shared_store(ring.all_checked, true);
  moved(ring, ring.checker, ring.produced, true);
  moved(ring, ring.writer, ring.checked, true);
}

// Records the ending and wakes the program's thread, which ends the
// program; this thread waits for that.
void carry_ending(void* context, EndKind kind, int code, const char* message) {
  // The job lives on the program's stack, which may be gone while this
  // waits; the ring is never freed on this way out.
  auto& job = *static_cast<DecodeJob*>(context);
  ChunkRing& ring = *job.ring;
  ring.ending = {true, kind, code, message};
  finish_runs(ring, job.checker_runs);
  lock(ring.handoff);
  for (;;) wait(ring.handoff);
}

// The archive's stream through its ArchiveInput, on the calling thread.
void decode_here(ArchiveFile& archive, VolumeSource& volumes, ChunkConsumer& consumer,
                 uint32_t limit) {
  ArchiveInput input;
  init_archive_input(input, archive, volumes);
  decode_stream(input, consumer, limit);
  release_archive_input(input);
}

void decode_on_worker(void* context) {
  auto& job = *static_cast<DecodeJob*>(context);
  ChunkRing& ring = *job.ring;
  set_thread_end_handler(carry_ending, &job);
  RingProducer producer(ring);
  producer.checker_runs = job.checker_runs;
  if (job.parts != nullptr) {
    decode_parallel(job.parts->access, job.parts->index, archive_decode_threads(), producer,
                    job.limit);
  } else {
    decode_here(*job.archive, *job.volumes, producer, job.limit);
  }
  finish_runs(ring, job.checker_runs);
}

// The check ahead on a thread of its own: every run as it is out, before
// the program's thread sees it.
struct CheckJob {
  ChunkRing* ring;
  ChunkConsumer* consumer;
};

void check_on_thread(void* context) {
  auto& job = *static_cast<CheckJob*>(context);
  ChunkRing& ring = *job.ring;
  for (uint32_t n = 0;; ++n) {
    wait_for(ring, ring.checker, ring.produced, n + ring.wake_batch,
             [&] { return shared_load(ring.produced) != n || shared_load(ring.finished); });
    // Finished is set after the last run is published: read it first.
    if (shared_load(ring.produced) == n) break;
    job.consumer->consume_chunk(ring.slot(n), ring.count_of(n));
    shared_store(ring.checked, n + 1);
    moved(ring, ring.writer, ring.checked);
  }
  shared_store(ring.all_checked, true);
  moved(ring, ring.writer, ring.checked, true);
}

// Hands the runs to `consumer` as they arrive, until the worker has
// finished and every run is consumed.
void consume_ring(ChunkRing& ring, ChunkConsumer& consumer) {
  for (uint32_t n = 0;; ++n) {
    wait_for(ring, ring.writer, ring.checked, n + ring.wake_batch,
             [&] { return shared_load(ring.checked) != n || shared_load(ring.all_checked); });
    // All checked is set after the last run is published: read it first.
    if (shared_load(ring.checked) == n) return;
    consumer.consume_chunk(ring.slot(n), ring.count_of(n));
    shared_store(ring.consumed, n + 1);
    moved(ring, ring.worker, ring.consumed);
  }
}

ChunkRing* make_ring(uint32_t slots) {
  auto* ring = static_cast<ChunkRing*>(checked_alloc(sizeof(ChunkRing)));
  std::memset(static_cast<void*>(ring), 0, sizeof *ring);
  init_handoff(ring->handoff);
  ring->slots = slots;
  ring->wake_batch = slots / 4;
  ring->bytes = static_cast<uint8_t*>(checked_alloc(slots * kHalfSize));
  ring->count = static_cast<uint16_t*>(checked_alloc(slots * sizeof(uint16_t)));
  return ring;
}

void release_ring(ChunkRing* ring) {
  checked_free(ring->count);
  checked_free(ring->bytes);
  destroy_handoff(ring->handoff);
  checked_free(ring);
}

void release_parts(ArchiveParts* parts) {
  if (parts == nullptr) return;
  parts->~ArchiveParts();
  checked_free(parts);
}

// The archive's stream and block index when the worker is to decode it in
// parts (as decode_archive_in_parts would), else null. Like the ring it is
// left in place when the program ends while the threads still run.
ArchiveParts* parts_of(const ArchiveFile& archive) {
  if (archive.header.last_volume != 0 || archive_decode_threads() == 0) return nullptr;
  auto* parts = static_cast<ArchiveParts*>(checked_alloc(sizeof(ArchiveParts)));
  new (parts) ArchiveParts(archive.archive_path, archive.data_offset, archive.header.banner_length);
  if (parts->indexed()) return parts;
  release_parts(parts);
  return nullptr;
}

// The worker decodes in parts where it can: the file writing on this
// thread and the check ahead then keep the pace of many decoding threads.
bool run_in_background(ArchiveFile& archive, Platform& files, ChunkConsumer& consumer,
                       uint32_t limit, RunsAhead* ahead, bool in_parts) {
  if (!worker_runs_alongside()) return false;
  ArchiveParts* parts = in_parts ? parts_of(archive) : nullptr;
  ChunkRing* ring = make_ring(parts != nullptr ? kPartSlots : kSlots);
  WorkerVolumes volumes(files, *archive.platform, *ring);
  // A third processor takes the check ahead; with two it runs on the
  // worker, which then carries about as much as the file writing.
  WorkerThread checker;
  CheckJob check{ring, ahead != nullptr ? &ahead->consumer : nullptr};
  checker.started = false;
  const bool own_checker = ahead != nullptr && usable_processors() >= 3 &&
                           start_worker(checker, check_on_thread, &check);
  if (ahead != nullptr && !own_checker) ring->ahead = &ahead->consumer;
  DecodeJob job{ring, &archive, &volumes, limit, own_checker, parts};
  WorkerThread worker;
  if (!start_worker(worker, decode_on_worker, &job)) {
    if (own_checker) {
      finish_runs(*ring, false);
      join_worker(checker);
    }
    release_ring(ring);
    release_parts(parts);
    return false;
  }
  if (ahead != nullptr) ahead->running = true;
  consume_ring(*ring, consumer);
  if (ring->ending.met) end_as(ring->ending.kind, ring->ending.code, ring->ending.message);
  join_worker(worker);
  join_worker(checker);
  release_ring(ring);
  release_parts(parts);
  return true;
}

}  // namespace

bool decode_in_background(ArchiveFile& archive, Platform& files, ChunkConsumer& consumer,
                          uint32_t limit, RunsAhead* ahead) {
  return run_in_background(archive, files, consumer, limit, ahead, false);
}

void decode_archive(ArchiveFile& archive, Platform* background_files, ChunkConsumer& consumer,
                    uint32_t limit, RunsAhead* ahead) {
  if (background_files != nullptr &&
      run_in_background(archive, *background_files, consumer, limit, ahead, true)) {
    return;
  }
  PlatformVolumes volumes(*archive.platform);
  decode_here(archive, volumes, consumer, limit);
}

}  // namespace kx7
