/*
 * Checks members' digests by passing their bytes from the caller's thread to hasher threads and
 * collecting verdicts. The caller goes through begin, add and end for one member at a time; the
 * bytes gather as segments in a hasher's open chunk, which is queued, hashed and returned to the
 * pool. lock_ guards the queues, free_, verdicts_ and stopping_, while open chunks and
 * member_started belong to the caller's thread alone. An empty hashers_ means that the same calls
 * hash in place.
 */
#include "tools/member_digests.h"

#include <cstring>
#include <system_error>

namespace kx7 {
namespace {

// A part's worth of chunks per hasher, in one pool: a long member, which
// one hasher takes, has them all, and its hasher, which sets the pace
// there, does not run dry whenever the next part is late.
constexpr uint32_t kChunkBytes = 1u << 20;
constexpr uint32_t kChunksPerHasher = 4;
constexpr uint32_t kSegmentsPerChunk = 64;

}  // namespace

// The segments' data lies back to back in bytes, so a segment's place follows from the lengths
// before it, and used is their sum.
struct MemberDigests::Chunk {
  uint8_t bytes[kChunkBytes];
  uint32_t used = 0;
  uint32_t segment_count = 0;
  Segment segments[kSegmentsPerChunk];
};

struct MemberDigests::Hasher {
  std::thread thread;
  std::condition_variable work;
  std::deque<Chunk*> queue;  // submitted, in stream order
  Chunk* open = nullptr;     // being filled by the caller's thread
  bool member_started = false;
  StrongChecksum sum;  // the hasher thread's, across its chunks
};

MemberDigests::MemberDigests(unsigned hashers) {
  for (unsigned h = 0; h < hashers; ++h) hashers_.push_back(new Hasher);
  for (uint32_t c = 0; c < hashers * kChunksPerHasher; ++c) chunks_.push_back(new Chunk);
  free_ = chunks_;
  // When one thread fails to start, those already running are joined and hashers_ is emptied,
  // which sends begin, add, end and verdict down the inline path.
  try {
    for (Hasher* hasher : hashers_) {
      hasher->thread = std::thread([this, hasher] { run_hasher(*hasher); });
    }
  } catch (const std::system_error&) {
    // A thread the host does not give: the members are hashed here.
    stop_hashers();
  }
}

MemberDigests::~MemberDigests() {
  stop_hashers();
  // chunks_ owns the chunks; free_, the queues and open only borrow them. They go after the
  // threads are joined, since a hasher may still be reading one.
  for (Chunk* chunk : chunks_) delete chunk;
}

void MemberDigests::stop_hashers() {
  {
    // Set under the lock, so that a hasher between testing its condition and falling asleep cannot
    // miss the notification.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  for (Hasher* hasher : hashers_) {
    hasher->work.notify_one();
    if (hasher->thread.joinable()) hasher->thread.join();
    delete hasher;
  }
  hashers_.clear();
}

void MemberDigests::begin(uint64_t number, const Digest& expected) {
  current_ = number;
  expected_ = expected;
  if (hashers_.empty()) {
    strong_reset(inline_sum_);
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // The slots are reused: member 300 takes slot 44, as member 44 did, so that verdict must have
  // been taken by now. Without the reset a wait would return the old one.
  verdicts_[number % kMembersInFlight] = DigestVerdict::pending;
  hashers_[number % hashers_.size()]->member_started = false;
}

void MemberDigests::add(const uint8_t* bytes, size_t n) {
  if (hashers_.empty()) {
    strong_add(inline_sum_, bytes, n);
    return;
  }
  Hasher& hasher = *hashers_[current_ % hashers_.size()];
  while (n != 0) {
    Segment& segment = segment_for_current(hasher);
    Chunk& chunk = *hasher.open;
    // With 1,048,000 bytes used and 1,000 to add, 576 fill the chunk, which is submitted, and the
    // other 424 begin a segment in the next one.
    const size_t room = kChunkBytes - chunk.used;
    const size_t k = n < room ? n : room;
    std::memcpy(chunk.bytes + chunk.used, bytes, k);
    chunk.used += static_cast<uint32_t>(k);
    segment.length += static_cast<uint32_t>(k);
    bytes += k;
    n -= k;
    if (chunk.used == kChunkBytes) submit(hasher);
  }
}

void MemberDigests::end() {
  if (hashers_.empty()) {
    const bool same = strong_finish(inline_sum_) == expected_;
    verdicts_[current_ % kMembersInFlight] = same ? DigestVerdict::matches : DigestVerdict::differs;
    return;
  }
  Hasher& hasher = *hashers_[current_ % hashers_.size()];
  // Data that ended exactly at a chunk's edge has already left with it, so the last mark and the
  // digest then travel in a zero-length segment. A member without data gets such a segment too,
  // both first and last.
  Segment& segment = segment_for_current(hasher);
  segment.last = true;
  segment.expected = expected_;
  if (hasher.open->segment_count == kSegmentsPerChunk) submit(hasher);
}

// A wait needs an ended member: the verdict stays pending until a segment marked last is hashed.
DigestVerdict MemberDigests::verdict(uint64_t number, bool wait) {
  if (hashers_.empty()) return verdicts_[number % kMembersInFlight];
  // A member still in an open chunk is hashed only once that is submitted.
  if (wait) submit_all();
  std::unique_lock<std::mutex> hold(lock_);
  DigestVerdict& v = verdicts_[number % kMembersInFlight];
  if (wait) done_.wait(hold, [&] { return v != DigestVerdict::pending; });
  return v;
}

void MemberDigests::pass_on_ended() {
  for (Hasher* hasher : hashers_) {
    if (hasher != hashers_[current_ % hashers_.size()] && hasher->open != nullptr &&
        hasher->open->segment_count != 0) {
      submit(*hasher);
    }
  }
}

MemberDigests::Chunk* MemberDigests::take_free_chunk() {
  std::unique_lock<std::mutex> hold(lock_);
  // This holds the decoding back while the hashers are behind. It cannot block for good: a hasher
  // has at most one open chunk, and the one asking has none, so most of the pool is free, queued
  // or being hashed.
  done_.wait(hold, [&] { return !free_.empty(); });
  Chunk* chunk = free_.back();
  free_.pop_back();
  chunk->used = 0;
  chunk->segment_count = 0;
  return chunk;
}

void MemberDigests::submit(Hasher& hasher) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    hasher.queue.push_back(hasher.open);
  }
  hasher.open = nullptr;
  hasher.work.notify_one();
}

void MemberDigests::submit_all() {
  for (Hasher* hasher : hashers_) {
    if (hasher->open != nullptr && hasher->open->segment_count != 0) submit(*hasher);
  }
}

// The open chunk's segment of the current member, begun when the chunk
// holds none of it yet (a new chunk, or a new member).
MemberDigests::Segment& MemberDigests::segment_for_current(Hasher& hasher) {
  if (hasher.open != nullptr && hasher.open->segment_count == kSegmentsPerChunk &&
      hasher.open->segments[kSegmentsPerChunk - 1].member != current_) {
    submit(hasher);
  }
  if (hasher.open == nullptr) hasher.open = take_free_chunk();
  Chunk& chunk = *hasher.open;
  if (chunk.segment_count != 0 && chunk.segments[chunk.segment_count - 1].member == current_ &&
      hasher.member_started) {
    return chunk.segments[chunk.segment_count - 1];
  }
  Segment& segment = chunk.segments[chunk.segment_count++];
  // Only a member's first segment is marked first; its later ones let the hasher's sum run on
  // across chunks.
  segment = Segment{current_, 0, !hasher.member_started, false, {}};
  hasher.member_started = true;
  return segment;
}

void MemberDigests::run_hasher(Hasher& hasher) {
  for (;;) {
    Chunk* chunk;
    {
      std::unique_lock<std::mutex> hold(lock_);
      hasher.work.wait(hold, [&] { return stopping_ || !hasher.queue.empty(); });
      // Stopping goes before queued chunks, whose members then get no verdict.
      if (stopping_) return;
      chunk = hasher.queue.front();
      hasher.queue.pop_front();
    }
    const uint8_t* bytes = chunk->bytes;
    // Verdicts are gathered here so that the hashing runs without the lock.
    DigestVerdict found[kSegmentsPerChunk];
    for (uint32_t s = 0; s < chunk->segment_count; ++s) {
      const Segment& segment = chunk->segments[s];
      if (segment.first) strong_reset(hasher.sum);
      strong_add(hasher.sum, bytes, segment.length);
      bytes += segment.length;
      found[s] = DigestVerdict::pending;
      if (segment.last) {
        found[s] = strong_finish(hasher.sum) == segment.expected ? DigestVerdict::matches
                                                                 : DigestVerdict::differs;
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The member numbers are read before the chunk returns to free_, where the caller's thread
      // may take and refill it.
      for (uint32_t s = 0; s < chunk->segment_count; ++s) {
        if (found[s] != DigestVerdict::pending) {
          verdicts_[chunk->segments[s].member % kMembersInFlight] = found[s];
        }
      }
      free_.push_back(chunk);
    }
    done_.notify_all();
  }
}

}  // namespace kx7
