// SPDX-License-Identifier: LGPL-2.1-or-later
// Waiting for something another thread or process does, with a deadline instead of a fixed
// sleep: the test goes on as soon as the condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kordal::test {

// Polls `condition` every `poll` until it holds or `timeout` passes; returns whether it held
// (looked at once more after the deadline, so a slow machine does not fail a test that made it).
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5),
                    std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

}  // namespace kordal::test
