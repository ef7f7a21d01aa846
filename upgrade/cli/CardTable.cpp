// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CardTable.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Texts.h"
#include "platform/text.h"

namespace upv::cli {

namespace {

constexpr uint32_t kApplicationImageId = 10;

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
  // A card that runs its factory image needs the application image whatever its revision.
  return card.imageId == kApplicationImageId && card.revision == *package.revisionWord ? "current" : "needed";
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
            cell(known ? (card.flat ? "flat" : "regular") : "-", 7) + upgradeState(card, package) + "\n";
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
        {"beingUpgradedBy", card.beingUpgraded ? nlohmann::json(card.holderPid) : nlohmann::json(nullptr)},
    });
  }
  return json.dump(2);
}

}  // namespace upv::cli
