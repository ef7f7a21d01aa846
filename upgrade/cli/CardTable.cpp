// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CardTable.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Texts.h"
#include "platform/text.h"

namespace upv::cli {

namespace {

constexpr uint32_t kApplicationImageId = 10;

// Pads but never cuts, then adds two blanks as the column gap: "Slot" at width 4 takes 6
// characters.
std::string cell(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text + "  ";
}

}  // namespace

std::string upgradeState(const CardEntry& card, const PackageFacts& package) {
  if (!card.lumora) return "not a Lumora card";
  if (!card.queried) return card.problem;
  if (card.flat != package.flat) return "other edition";
  if (!package.revisionWord) return "unknown";
  // Current: the card runs the package's revision and its region holds that image, so the next
  // reset starts it again. A card that runs its factory image needs the application image
  // whatever its revision.
  return card.imageId == kApplicationImageId && card.revision == *package.revisionWord &&
                 card.regionRevision == package.revisionWord
             ? "current"
             : "needed";
}

std::string neededReason(const CardEntry& card, const PackageFacts& package) {
  if (upgradeState(card, package) != "needed") return "";
  if (card.imageId != kApplicationImageId) return "runs its factory image";
  if (!package.revisionWord || card.revision != *package.revisionWord)
    return "runs " + plat::toUtf8(formatRevision(card.revision));
  if (!card.regionRevision)
    return "its application region holds no complete image (" + card.regionProblem +
           "): at the next reset it starts its factory image";
  return "its application region holds " + plat::toUtf8(formatRevision(*card.regionRevision)) +
         ", which it starts at the next reset";
}

std::string cardsTable(const std::vector<CardEntry>& cards, const PackageFacts& package) {
  size_t width = 11;
  for (const CardEntry& card : cards) width = std::max(width, card.description.size());
  std::string text = cell("Slot", 4) + cell("Board", 6) + cell("Description", width) + cell("Image", 11) +
                     cell("Revision", 10) + cell("Edition", 7) + "Upgrade to " + package.revision + "\n";
  for (const CardEntry& card : cards) {
    bool known = card.queried;
    text += cell(std::to_string(card.slot), 4) + cell(card.lumora ? "Lumora" : "Pellix", 6) +
            cell(card.description, width) + cell(known ? plat::toUtf8(imageIdName(card.imageId)) : "-", 11) +
            cell(known ? plat::toUtf8(formatRevision(card.revision)) : "-", 10) +
            cell(known ? (card.flat ? "flat" : "regular") : "-", 7) + upgradeState(card, package);
    if (std::string reason = neededReason(card, package); !reason.empty()) text += ": " + reason;
    text += "\n";
  }
  return text;
}

std::string cardsJson(const std::vector<CardEntry>& cards, const PackageFacts& package) {
  nlohmann::json json;
  json["package"] = {{"revision", package.revision}, {"edition", package.flat ? "flat" : "regular"}};
  json["cards"] = nlohmann::json::array();
  for (const CardEntry& card : cards) {
    auto known = [&](nlohmann::json value) { return card.queried ? value : nlohmann::json(nullptr); };
    std::string state = upgradeState(card, package);
    json["cards"].push_back({
        {"slot", card.slot},
        {"board", card.lumora ? "lumora" : "pellix"},
        {"description", card.description},
        {"devicePath", plat::toUtf8(card.devicePath)},
        {"image", known(plat::toUtf8(imageIdName(card.imageId)))},
        {"imageId", known(card.imageId)},
        {"revision", known(plat::toUtf8(formatRevision(card.revision)))},
        {"edition", known(card.flat ? "flat" : "regular")},
        {"needsUpgrade", state == "needed"},
        {"state", state},
        {"reason", state == "needed" ? nlohmann::json(neededReason(card, package)) : nlohmann::json(nullptr)},
        {"beingUpgradedBy", card.beingUpgraded ? nlohmann::json(card.holderPid) : nlohmann::json(nullptr)},
    });
  }
  return json.dump(2);
}

}  // namespace upv::cli
