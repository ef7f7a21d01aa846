// SPDX-License-Identifier: LGPL-2.1-or-later
// The card's lock: one holder at a time while the favoured thread takes its fast way, others
// take the slow way, and the favour moves between threads.
#include "board_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Guarded {
  sim::BoardLock lock;
  uint64_t count = 0;  // plain data: a second holder shows as a lost update (or to TSan)
  bool inside = false;
  std::atomic<int> overlaps{0};

  void enter(int n) {
    for (int i = 0; i < n; ++i) {
      std::lock_guard hold(lock);
      if (inside) overlaps.fetch_add(1);
      inside = true;
      ++count;
      inside = false;
    }
  }
};

TEST(BoardLock, OneHolderAtATimeWhileTheFavourMoves) {
  Guarded g;
  constexpr int kRounds = 4, kBurst = 20000, kOthers = 3, kSparse = 2000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Each thread in turn makes a long run of its own (and takes the favour), while the others
  // keep coming in between.
  for (int t = 0; t <= kOthers; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        g.enter(t == r % (kOthers + 1) ? kBurst : kSparse);
        if (t % 2) std::this_thread::yield();
      }
    });
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(g.overlaps.load(), 0);
  uint64_t expected = 0;
  for (int t = 0; t <= kOthers; ++t)
    for (int r = 0; r < kRounds; ++r) expected += t == r % (kOthers + 1) ? kBurst : kSparse;
  std::lock_guard hold(g.lock);
  EXPECT_EQ(g.count, expected);
}

// A thread that becomes the favoured one of several locks keeps each; a lock made later at
// the same address does not inherit the favour of the one before it.
TEST(BoardLock, FavourBelongsToOneLock) {
  for (int i = 0; i < 3; ++i) {
    auto a = std::make_unique<Guarded>();
    auto b = std::make_unique<Guarded>();
    a->enter(50);
    b->enter(50);
    std::thread other([&] {
      a->enter(1000);
      b->enter(1000);
    });
    a->enter(1000);
    b->enter(1000);
    other.join();
    EXPECT_EQ(a->overlaps.load() + b->overlaps.load(), 0);
    std::lock_guard ha(a->lock), hb(b->lock);
    EXPECT_EQ(a->count, 2050u);
    EXPECT_EQ(b->count, 2050u);
  }
}

}  // namespace
