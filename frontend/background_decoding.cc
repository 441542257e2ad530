#include "frontend/background_decoding.h"

#include <cstring>

#include "common/fatal.h"
#include "container/archive_input.h"
#include "container/parallel_stream.h"
#include "decoder/decode_stream.h"
#include "decoder/output_window.h"
#include "platform/worker_thread.h"

namespace kx7 {
namespace {

// 24 halves in flight, three quarters of a megabyte: room for either side
// to run on through a burst that suits it (small files for the writing,
// large ones for the decoder) while the other catches up.
constexpr uint32_t kSlots = 24;
// A side that has gone to sleep is woken once the other has moved this
// many halves: each sleep then covers several halves of work, not one.
constexpr uint32_t kWakeBatch = kSlots / 4;

// An ending met on the worker, to happen on the program's thread.
struct CarriedEnding {
  bool met;
  EndKind kind;
  int code;
  const char* message;  // the program's own texts, which stay
};

// One side's sleep: set under the lock, read by the other side after each
// move of its own count.
struct Sleeper {
  bool asleep;
  uint32_t wakes_at;  // the other side's count that wakes it
};

// Shared by the two threads. A side that finds nothing to do looks again
// for a few microseconds, then sleeps until the other has moved a batch,
// has finished or sleeps too.
struct ChunkRing {
  // Read and written through shared_load and shared_store only.
  uint32_t produced;  // moved by the worker
  uint32_t consumed;  // moved by the program's thread
  bool finished;
  Sleeper writer;  // the program's thread, woken by `produced`
  Sleeper worker;  // woken by `consumed`
  Handoff handoff;
  CarriedEnding ending;  // set before finished
  uint8_t* bytes;        // kSlots * kHalfSize
  uint16_t count[kSlots];

  uint8_t* slot(uint32_t n) { return bytes + (n % kSlots) * kHalfSize; }
};

// Whether a count that only grows (and wraps) has reached `mark`.
constexpr bool reached(uint32_t count, uint32_t mark) {
  return static_cast<int32_t>(count - mark) >= 0;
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

// Waits until ready() holds; it sleeps until then, and until the other
// side's `count` has reached `wakes_at`, the run has finished or the other
// side sleeps as well (whatever is ready then is all there will be). A side
// going to sleep wakes a sleeping other for the same reason.
template <typename Ready>
void wait_for(ChunkRing& ring, Sleeper& self, const Sleeper& other, const uint32_t& count,
              uint32_t wakes_at, Ready ready) {
  for (int spin = 0; spin < kWorkerSpins; ++spin) {
    if (ready()) return;
    pause_briefly();
  }
  auto woken = [&] {
    return ready() && (reached(shared_load(count), wakes_at) || shared_load(ring.finished) ||
                       shared_load(other.asleep));
  };
  lock(ring.handoff);
  shared_store(self.wakes_at, wakes_at);
  shared_store(self.asleep, true);
  if (shared_load(other.asleep)) wake(ring.handoff);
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
    wait_for(ring, ring.worker, ring.writer, ring.consumed, n + kWakeBatch - kSlots,
             [&] { return n - shared_load(ring.consumed) < kSlots; });
    std::memcpy(ring.slot(n), bytes, count);
    ring.count[n % kSlots] = count;
    shared_store(ring.produced, n + 1);
    moved(ring, ring.writer, ring.produced);
  }
};

// Waits until the program's thread has consumed every run handed over; it
// then waits for the next one and leaves the console alone.
void wait_until_drained(ChunkRing& ring) {
  const uint32_t n = shared_load(ring.produced);
  wait_for(ring, ring.worker, ring.writer, ring.consumed, n,
           [&] { return shared_load(ring.consumed) == n; });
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
};

// Records the ending and wakes the program's thread, which ends the
// program; this thread waits for that.
void carry_ending(void* context, EndKind kind, int code, const char* message) {
  auto& ring = *static_cast<ChunkRing*>(context);
  ring.ending = {true, kind, code, message};
  shared_store(ring.finished, true);
  moved(ring, ring.writer, ring.produced, true);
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
  set_thread_end_handler(carry_ending, &ring);
  RingProducer producer(ring);
  decode_here(*job.archive, *job.volumes, producer, job.limit);
  shared_store(ring.finished, true);
  moved(ring, ring.writer, ring.produced, true);
}

// Hands the runs to `consumer` as they arrive, until the worker has
// finished and every run is consumed.
void consume_ring(ChunkRing& ring, ChunkConsumer& consumer) {
  for (uint32_t n = 0;; ++n) {
    wait_for(ring, ring.writer, ring.worker, ring.produced, n + kWakeBatch,
             [&] { return shared_load(ring.produced) != n || shared_load(ring.finished); });
    // Finished is set after the last run is published: read it first.
    if (shared_load(ring.produced) == n) return;
    consumer.consume_chunk(ring.slot(n), ring.count[n % kSlots]);
    shared_store(ring.consumed, n + 1);
    moved(ring, ring.worker, ring.consumed);
  }
}

void release_ring(ChunkRing* ring) {
  checked_free(ring->bytes);
  destroy_handoff(ring->handoff);
  checked_free(ring);
}

}  // namespace

bool decode_in_background(ArchiveFile& archive, Platform& files, ChunkConsumer& consumer,
                          uint32_t limit) {
  if (!worker_runs_alongside()) return false;
  auto* ring = static_cast<ChunkRing*>(checked_alloc(sizeof(ChunkRing)));
  std::memset(static_cast<void*>(ring), 0, sizeof *ring);
  init_handoff(ring->handoff);
  ring->bytes = static_cast<uint8_t*>(checked_alloc(kSlots * kHalfSize));
  WorkerVolumes volumes(files, *archive.platform, *ring);
  DecodeJob job{ring, &archive, &volumes, limit};
  WorkerThread worker;
  if (!start_worker(worker, decode_on_worker, &job)) {
    release_ring(ring);
    return false;
  }
  consume_ring(*ring, consumer);
  if (ring->ending.met) end_as(ring->ending.kind, ring->ending.code, ring->ending.message);
  join_worker(worker);
  release_ring(ring);
  return true;
}

void decode_archive(ArchiveFile& archive, Platform* background_files, ChunkConsumer& consumer,
                    uint32_t limit) {
  if (background_files != nullptr && decode_archive_in_parts(archive, consumer, limit)) return;
  if (background_files != nullptr &&
      decode_in_background(archive, *background_files, consumer, limit)) {
    return;
  }
  PlatformVolumes volumes(*archive.platform);
  decode_here(archive, volumes, consumer, limit);
}

}  // namespace kx7
