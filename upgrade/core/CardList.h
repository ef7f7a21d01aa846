// SPDX-License-Identifier: LGPL-2.1-or-later
// Every board on the bus, with what a technician needs to choose the card to upgrade.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upv {

struct CardEntry {
  uint32_t slot = 0;
  std::string description;
  bool lumora = false;
  std::u16string devicePath;
  // The Lumora card's firmware and edition, when it could be read; else `problem` says why.
  bool queried = false;
  std::string problem;
  uint32_t imageId = 0, revision = 0;
  bool flat = false;
  // What the application region holds, by its header and its end (the words the image's header
  // points at): the revision of a complete image there, or nothing (erased, cut short).
  std::optional<uint32_t> regionRevision;
  std::string regionProblem;  // why there is none ("" when there is one)
  // Another process holds the card for an upgrade (its process id, 0 when unknown).
  bool beingUpgraded = false;
  int holderPid = 0;
};

// Opens each Lumora card for a moment through its own handle and reads it. A card another
// upgrade holds is not opened (its register access is that upgrade's); its entry names the holder.
std::vector<CardEntry> listCards();

}  // namespace upv
