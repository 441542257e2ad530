#include "frontend/background_decoding.h"

#include <cstring>

#include "common/fatal.h"
#include "container/archive_input.h"
#include "decoder/decode_stream.h"
#include "decoder/output_window.h"
#include "platform/worker_thread.h"

namespace kx7 {
namespace {

// 24 halves in flight, three quarters of a megabyte: room for either side
// to run on through a burst that suits it (small files for the writing,
// large ones for the decoder) while the other catches up.
constexpr uint32_t kSlots = 24;

// An ending met on the worker, to happen on the program's thread.
struct CarriedEnding {
  bool met;
  EndKind kind;
  int code;
  const char* message;  // the program's own texts, which stay
};

// Shared by the two threads. A side that finds nothing to do spins a while
// before it sleeps: a half takes the decoder well under a millisecond, and
// waking a sleeping thread costs about as much as that on some hosts
// (virtual machines above all).
struct ChunkRing {
  // Read and written through shared_load and shared_store only.
  uint32_t produced;
  uint32_t consumed;
  bool finished;
  int sleepers;  // sides waiting under the lock for the other
  Handoff handoff;
  CarriedEnding ending;  // set before finished
  uint8_t* bytes;        // kSlots * kHalfSize
  uint16_t count[kSlots];

  uint8_t* slot(uint32_t n) { return bytes + (n % kSlots) * kHalfSize; }
};

// Waits until ready() holds; the other side calls moved() after each change
// that can make it hold. Sequentially consistent throughout, so that either
// the waiter sees the change or the mover sees the waiter going to sleep.
template <typename Ready>
void wait_for(ChunkRing& ring, Ready ready) {
  for (int spin = 0; spin < kWorkerSpins; ++spin) {
    if (ready()) return;
    pause_briefly();
  }
  lock(ring.handoff);
  shared_add(ring.sleepers, 1);
  while (!ready()) wait(ring.handoff);
  shared_add(ring.sleepers, -1);
  unlock(ring.handoff);
}

void moved(ChunkRing& ring) {
  if (shared_load(ring.sleepers) == 0) return;
  lock(ring.handoff);
  wake(ring.handoff);
  unlock(ring.handoff);
}

// The worker's side of the ring.
struct RingProducer final : ChunkConsumer {
  ChunkRing& ring;
  explicit RingProducer(ChunkRing& r) : ring(r) {}

  void consume_chunk(const uint8_t* bytes, uint16_t count) override {
    const uint32_t n = shared_load(ring.produced);
    wait_for(ring, [&] { return n - shared_load(ring.consumed) < kSlots; });
    std::memcpy(ring.slot(n), bytes, count);
    ring.count[n % kSlots] = count;
    shared_store(ring.produced, n + 1);
    moved(ring);
  }
};

// Waits until the program's thread has consumed every run handed over; it
// then waits for the next one and leaves the console alone.
void wait_until_drained(ChunkRing& ring) {
  const uint32_t n = shared_load(ring.produced);
  wait_for(ring, [&] { return shared_load(ring.consumed) == n; });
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
  moved(ring);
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
  moved(ring);
}

// Hands the runs to `consumer` as they arrive, until the worker has
// finished and every run is consumed.
void consume_ring(ChunkRing& ring, ChunkConsumer& consumer) {
  for (uint32_t n = 0;; ++n) {
    wait_for(ring, [&] { return shared_load(ring.produced) != n || shared_load(ring.finished); });
    // Finished is set after the last run is published: read it first.
    if (shared_load(ring.produced) == n) return;
    consumer.consume_chunk(ring.slot(n), ring.count[n % kSlots]);
    shared_store(ring.consumed, n + 1);
    moved(ring);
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
  if (background_files != nullptr &&
      decode_in_background(archive, *background_files, consumer, limit)) {
    return;
  }
  PlatformVolumes volumes(*archive.platform);
  decode_here(archive, volumes, consumer, limit);
}

}  // namespace kx7
