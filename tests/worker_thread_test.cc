// The lock and condition the decoding threads and the program's thread
// share: a side that waits for another's move is woken by it, and the lock
// keeps every other side out, also when all of them contend.
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <vector>

namespace kx7 {
namespace {

// Sides take turns: side k moves `turn` from k to k + 1 (mod sides), so
// each move is one wait for another side's wake. A lost wake hangs here.
struct TurnTaking {
  Handoff handoff;
  unsigned sides;
  unsigned rounds;
  unsigned turn = 0;
};

struct Side {
  TurnTaking* shared;
  unsigned number;
};

void take_turns(void* context) {
  const Side& side = *static_cast<Side*>(context);
  TurnTaking& t = *side.shared;
  for (unsigned round = 0; round < t.rounds; ++round) {
    lock(t.handoff);
    while (t.turn != side.number) wait(t.handoff);
    t.turn = (t.turn + 1) % t.sides;
    wake(t.handoff);
    unlock(t.handoff);
  }
}

TEST(Handoff, EverySideIsWokenForItsTurn) {
  for (unsigned sides : {2u, 5u}) {
    TurnTaking t;
    t.sides = sides;
    t.rounds = 1000;
    init_handoff(t.handoff);
    std::vector<Side> all(sides);
    std::vector<WorkerThread> threads(sides);
    for (unsigned k = 0; k < sides; ++k) {
      all[k] = {&t, k};
      if (k > 0) {
        ASSERT_TRUE(start_worker(threads[k], take_turns, &all[k]));
      }
    }
    take_turns(&all[0]);
    for (unsigned k = 1; k < sides; ++k) join_worker(threads[k]);
    destroy_handoff(t.handoff);
    EXPECT_EQ(t.turn, 0u) << sides << " sides";
  }
}

// Sides that only count under the lock, all at once: no count is lost.
struct Counting {
  Handoff handoff;
  unsigned count = 0;  // a plain count: only the lock keeps it whole
};

constexpr unsigned kCountsPerSide = 20000;

void count_under_lock(void* context) {
  Counting& c = *static_cast<Counting*>(context);
  for (unsigned i = 0; i < kCountsPerSide; ++i) {
    lock(c.handoff);
    c.count = c.count + 1;
    unlock(c.handoff);
  }
}

TEST(Handoff, TheLockKeepsOutEveryOtherSide) {
  constexpr unsigned kSides = 4;
  Counting c;
  init_handoff(c.handoff);
  WorkerThread threads[kSides];
  for (WorkerThread& thread : threads) ASSERT_TRUE(start_worker(thread, count_under_lock, &c));
  count_under_lock(&c);
  for (WorkerThread& thread : threads) join_worker(thread);
  destroy_handoff(c.handoff);
  EXPECT_EQ(c.count, (kSides + 1) * kCountsPerSide);
}

}  // namespace
}  // namespace kx7
