// Members' BLAKE2b computed on threads of their own beside the decoding,
// so that the program's thread, which hands the decoded stream over in
// order, does not hash every byte itself.
//
// Member m goes to hasher m % hashers: its data is copied into that
// hasher's chunks in stream order, so every hasher sees each of its members
// whole and in order, and members on different hashers are hashed at once.
// Memory: a pool of 4 chunks of 1 MiB per hasher (8 MiB with two).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "container/strong_checksum.h"

namespace kx7 {

enum class DigestVerdict : uint8_t { pending, matches, differs };

class MemberDigests {
 public:
  // At most this many members between the oldest whose verdict has not
  // been taken and the one being added.
  static constexpr uint32_t kMembersInFlight = 256;

  // 0 hashers: each member is hashed on the caller's thread as it comes.
  explicit MemberDigests(unsigned hashers);
  ~MemberDigests();
  MemberDigests(const MemberDigests&) = delete;
  MemberDigests& operator=(const MemberDigests&) = delete;

  // Member `number` (one more than the last) begins; its digest is to be
  // `expected`.
  void begin(uint64_t number, const Digest& expected);
  void add(const uint8_t* bytes, size_t n);
  // The member's last byte has come.
  void end();
  // The verdict on an ended member; with `wait`, once it is known.
  DigestVerdict verdict(uint64_t number, bool wait);
  // Ended members' data in chunks still open goes to their hashers now,
  // except on the hasher of the member being added: nothing else would
  // fill those chunks meanwhile.
  void pass_on_ended();

  // What a hasher's thread takes: consecutive pieces of its members' data.
  struct Segment {
    uint64_t member;
    uint32_t length;
    bool first;  // the member's first piece
    bool last;   // its last: the digest is compared then
    Digest expected;
  };
  struct Chunk;
  struct Hasher;

 private:
  void stop_hashers();
  Chunk* take_free_chunk();
  void submit(Hasher& hasher);
  void submit_all();
  Segment& segment_for_current(Hasher& hasher);
  void run_hasher(Hasher& hasher);

  std::mutex lock_;
  std::condition_variable done_;  // a chunk freed or a verdict given
  bool stopping_ = false;
  std::vector<Hasher*> hashers_;
  std::vector<Chunk*> chunks_;
  std::vector<Chunk*> free_;
  DigestVerdict verdicts_[kMembersInFlight] = {};
  // The member being added, and what the caller's thread needs of it.
  uint64_t current_ = 0;
  Digest expected_;
  StrongChecksum inline_sum_;  // without hashers
};

}  // namespace kx7
