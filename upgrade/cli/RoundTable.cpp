// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RoundTable.h"

#include <algorithm>
#include <cstdio>

namespace upv::cli {

std::string roundTable(const std::vector<CardRow>& rows) {
  std::vector<std::string> cards;
  // The length of the heading "Card", the least the column can be.
  size_t width = 4;
  for (const CardRow& row : rows) {
    cards.push_back("slot " + std::to_string(row.slot) +
                    (row.description.empty() ? "" : ", " + row.description));
    width = std::max(width, cards.back().size());
  }
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %-10s  %-10s  %7s  %s\n", int(width), "Card", "Before", "After",
                "Time", "Result");
  std::string text = line;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::snprintf(line, sizeof line, "%-*s  %-10s  %-10s  %6.1fs  ", int(width), cards[i].c_str(),
                  rows[i].before.c_str(), rows[i].after.c_str(), rows[i].seconds);
    // The result is appended outside the fixed buffer, so a long failure text is not cut.
    text += line + rows[i].result + "\n";
  }
  return text;
}

}  // namespace upv::cli
