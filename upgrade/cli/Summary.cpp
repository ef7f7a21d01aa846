// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Summary.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "Texts.h"
#include "platform/text.h"

namespace upv::cli {

namespace {

// These strings are part of the JSON output, so renaming one changes what readers of the summary
// see. The switch has no default, which lets a compiler warn when an enumerator is added without a
// name.
const char* prepareName(PrepareResult result) {
  switch (result) {
    case PrepareResult::Ready:
      return "ready";
    case PrepareResult::NoBoard:
      return "no-board";
    case PrepareResult::ImageIdFailed:
      return "image-id-failed";
    case PrepareResult::CardVersionFailed:
      return "card-version-failed";
    case PrepareResult::WrongEdition:
      return "wrong-edition";
    case PrepareResult::PackageMissing:
      return "package-missing";
    case PrepareResult::PackageDamaged:
      return "package-damaged";
    case PrepareResult::CardInUse:
      return "card-in-use";
  }
  return "unknown";
}

const char* failureName(StageFailure failure) {
  switch (failure) {
    case StageFailure::None:
      return "none";
    case StageFailure::StatusRead:
      return "status-read";
    case StageFailure::IllegalErase:
      return "illegal-erase";
    case StageFailure::IllegalWrite:
      return "illegal-write";
    case StageFailure::UndefinedStatus:
      return "undefined-status";
    case StageFailure::Timeout:
      return "timeout";
    case StageFailure::CommandWrite:
      return "command-write";
    case StageFailure::DataWrite:
      return "data-write";
    case StageFailure::DataRead:
      return "data-read";
    case StageFailure::Compare:
      return "compare";
    case StageFailure::CardNotBack:
      return "card-not-back";
    case StageFailure::WrongFirmware:
      return "wrong-firmware";
  }
  return "unknown";
}

// Written as text because many JSON readers hold numbers as doubles and lose digits above 2^53. It
// gives 16 digits with leading zeros, so 255 becomes 0x00000000000000FF; with the prefix and the
// ending null that takes 19 of the 24 bytes.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string summaryJson(const UpgradeContext& context, const RunSummary& summary) {
  const CardInfo& card = context.cardInfo();
  nlohmann::json json;
  json["mode"] = summary.mode;
  if (summary.prepare) json["preparation"] = prepareName(*summary.prepare);
  // What was never read is null; the package's facts come from the package alone.
  auto known = [](bool read, nlohmann::json value) { return read ? value : nlohmann::json(nullptr); };
  // An empty device path stands for a board that was never opened, and then the whole board object
  // is null.
  bool opened = !card.devicePath.empty();
  json["board"] =
      opened ? nlohmann::json{{"devicePath", plat::toUtf8(card.devicePath)},
                              {"slot", card.slot},
                              {"description", card.description},
                              {"edition", known(card.editionKnown, card.flatCard ? "flat" : "regular")}}
             : nlohmann::json(nullptr);
  // One known value is enough for the object; the other one is then null inside it. Only when
  // neither was read is "current" itself null.
  json["current"] =
      card.imageIdKnown || card.revisionKnown
          ? nlohmann::json{{"revision", known(card.revisionKnown, plat::toUtf8(card.currentRevision))},
                           {"imageId", known(card.imageIdKnown, card.imageId)},
                           {"image", known(card.imageIdKnown, plat::toUtf8(card.imageName))}}
          : nlohmann::json(nullptr);
  json["new"] = card.packageKnown ? nlohmann::json{{"revision", plat::toUtf8(card.newRevision)},
                                                   {"edition", card.flatPackage ? "flat" : "regular"}}
                                  : nlohmann::json(nullptr);
  // Works for an unread package too: indexing a null value turns it into an object, so "new" then
  // holds just the file name.
  if (!summary.packageFile.empty()) json["new"]["file"] = summary.packageFile;
  // Only the image id is tested, so whoever sets it must set restartedRevision as well, because
  // that is dereferenced here.
  json["afterReset"] =
      card.restartedImageId
          ? nlohmann::json{{"revision", plat::toUtf8(formatRevision(*card.restartedRevision))},
                           {"imageId", *card.restartedImageId},
                           {"image", plat::toUtf8(imageIdName(*card.restartedImageId))}}
          : nlohmann::json(nullptr);
  // Set before the loop, so a run that reached no stage gives an empty array and not a missing
  // key.
  json["stages"] = nlohmann::json::array();
  for (const StageRecord& stage : context.stages())
    json["stages"].push_back({{"name", stage.name},
                              {"result", stage.result},
                              {"failure", failureName(stage.failure)},
                              {"seconds", stage.seconds}});
  if (summary.diff)
    json["differences"] = {{"words", summary.diff->differingWords},
                           {"firstAddress", summary.diff->firstAddress},
                           {"expected", hex(summary.diff->expected)},
                           {"found", hex(summary.diff->found)}};
  // Unlike the parts above that become null, an empty backup or signal leaves its key out.
  if (!summary.backupFile.empty()) json["backup"] = summary.backupFile;
  if (!summary.signal.empty()) json["signal"] = summary.signal;
  json["outcome"] = summary.outcome;
  json["exitCode"] = summary.exitCode;
  return json.dump(2);
}

// A missing and a damaged package share one code. No board and both failed card queries fall to
// the default, as would a newly added result.
int exitCodeFor(PrepareResult result) {
  switch (result) {
    case PrepareResult::Ready:
      return kExitOk;
    case PrepareResult::WrongEdition:
      return kExitWrongEdition;
    case PrepareResult::PackageMissing:
    case PrepareResult::PackageDamaged:
      return kExitDamagedPackage;
    case PrepareResult::CardInUse:
      return kExitCardInUse;
    default:
      return kExitPreparation;
  }
}

int exitCodeFor(StageFailure failure) {
  switch (failure) {
    case StageFailure::None:
      return kExitOk;
    case StageFailure::Compare:
      return kExitVerifyMismatch;
    case StageFailure::Timeout:
      return kExitTimeout;
    case StageFailure::CardNotBack:
      return kExitCardNotBack;
    case StageFailure::WrongFirmware:
      return kExitWrongFirmware;
    // Takes the failures without a code of their own: status read, illegal erase, illegal write,
    // undefined status and command write. The summary still tells them apart through failureName.
    default:
      return kExitStageFailed;
  }
}

}  // namespace upv::cli
