// SPDX-License-Identifier: LGPL-2.1-or-later
// upvantis-cli --list: the boards on the bus as a table or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CardList.h"

namespace upv::cli {

// What the package carries, to tell which cards need it.
struct PackageFacts {
  std::string revision;
  bool flat = false;
  std::optional<uint32_t> revisionWord;  // unknown for a package that cannot be read
};

// "needed", "current", "other edition", or why the card cannot say ("in use by ...").
std::string upgradeState(const CardEntry& card, const PackageFacts& package);
std::string cardsTable(const std::vector<CardEntry>& cards, const PackageFacts& package);
std::string cardsJson(const std::vector<CardEntry>& cards, const PackageFacts& package);

}  // namespace upv::cli
