// SPDX-License-Identifier: LGPL-2.1-or-later
// upvantis-cli --all: one row per card of the round, and the table that ends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace upv::cli {

struct CardRow {
  uint32_t slot = 0;
  std::string description;
  std::string before, after;  // revisions; "-" when never read
  std::string result;         // "upgraded", "failed (...)", "skipped: ..."
  double seconds = 0;
};

std::string roundTable(const std::vector<CardRow>& rows);

}  // namespace upv::cli
