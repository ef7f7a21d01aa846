// SPDX-License-Identifier: LGPL-2.1-or-later
#include "UpgradeContext.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "FlashRegisters.h"
#include "RunSignals.h"
#include "Texts.h"
#include "fwimage/app_image.h"
#include "kordal/client.h"
#include "platform/text.h"

namespace upv {

namespace {

std::u16string packageErrorMessage(PackageError error) {
  switch (error) {
    case PackageError::ImageMissing:
      return u"ERROR!!! The firmware package is incomplete: the firmware image is missing";
    case PackageError::RevisionMissing:
      return u"ERROR!!! The firmware package is incomplete: the revision text is missing";
    case PackageError::EditionMissing:
      return u"ERROR!!! The firmware package is incomplete: the edition flag is missing";
    case PackageError::RevisionTooLong:
      return u"ERROR!!! The firmware package is damaged: the revision text is longer than 259 characters";
    case PackageError::None:
      break;
  }
  return {};
}

}  // namespace

UpgradeContext::UpgradeContext(DeviceApi& api, UpgradeUi& ui, PackageItems package)
    : api_(api), ui_(ui), package_(package) {}

// A worker still running would use the board after close(); the front ends refuse to end
// while busy, so this join only waits for a worker that has already finished its work.
UpgradeContext::~UpgradeContext() {
  join();
  close();
}

PrepareResult UpgradeContext::fail(PrepareResult result, const std::u16string& message) {
  ui_.messageBox(message, kErrorTitle, MessageIcon::Error, MessageButtons::Ok);
  return result;
}

// Runs the preparation on the window thread. Returns Ready when the window stays open;
// every other result has shown its one message box, and the caller ends the window (the
// board handle, if one was opened, stays for close()). A package with a missing item is
// refused before any board is opened.
PrepareResult UpgradeContext::prepare() {
  if (PackageError error = checkPackageItems(package_); error != PackageError::None)
    return fail(error == PackageError::RevisionTooLong ? PrepareResult::PackageDamaged
                                                       : PrepareResult::PackageMissing,
                packageErrorMessage(error));
  card_.newRevision = readRevisionText(*package_.revision);
  card_.flatPackage = isFlatEditionFlag(*package_.edition);
  card_.packageKnown = true;
  // The image is unpacked and checked on a thread of its own while the board is opened and
  // read; the result is taken where it is needed (and waited for on every way out).
  struct Unpacked {
    std::vector<uint8_t> image;
    uint32_t revisionWord = 0;
    bool ok = false;
  };
  std::future<Unpacked> unpacking = std::async(
      std::launch::async, [image = *package_.image, revision = card_.newRevision, flat = card_.flatPackage] {
        Unpacked u;
        u.ok = decompressImage(image, u.image) && imageFitsPackage(u.image, revision, flat, u.revisionWord);
        return u;
      });
  separatorWidth_ = std::clamp(ui_.measureFirstLine(measuringText()), 0, 80);
  board_ = api_.init();
  if (board_ == nullptr) {
    std::u16string problem = api_.initProblem();
    return fail(PrepareResult::NoBoard, problem.empty() ? noBoardMessage(api_.lastError()) : problem);
  }
  if (PrepareResult result = lockCard(); result != PrepareResult::Ready) return result;
  api_.enableMemoryAccess(board_);
  if (PrepareResult result = readCard(); result != PrepareResult::Ready) return result;

  transcript_ = welcomeText(card_.flatPackage, card_.currentRevision, card_.imageName, card_.newRevision);
  if (nameCard_) transcript_ += chosenCardText(card_.slot, plat::fromUtf8(card_.description));
  ui_.showTranscript(transcript_, 0);
  AppendTranscript(separatorLine(separatorWidth_));
  ui_.setExitText(u"Abort");
  ui_.showExit(true);
  ui_.showStart(true);
  ui_.setProgressRange(0, 100);
  ui_.setProgressPosition(0);
  ui_.showProgress(false);
  Unpacked unpacked = unpacking.get();
  if (!unpacked.ok) {
    image_.clear();
    return fail(PrepareResult::PackageDamaged, u"Can not uncompress RPD data");
  }
  image_ = std::move(unpacked.image);
  imageRevision_ = unpacked.revisionWord;
  return PrepareResult::Ready;
}

// Takes the card for this context before anything is written to it; a card another upgrade
// holds is given back untouched (no register-access change, which is the card's, not ours).
PrepareResult UpgradeContext::lockCard() {
  using kordal::client::CardLock;
  card_.devicePath = api_.devicePath(board_);
  card_.slot = api_.slot(board_);
  card_.description = api_.description(board_);
  CardLock::Status status = lock_.acquire(card_.devicePath);
  if (status == CardLock::Status::Held) return PrepareResult::Ready;
  api_.done(board_);
  board_ = nullptr;
  std::u16string card = formatAscii("the Lumora card in slot %u", unsigned(card_.slot));
  if (status == CardLock::Status::Unavailable)
    return fail(PrepareResult::CardInUse,
                u"ERROR!!! Can't take the lock of " + card + u": " + plat::fromUtf8(lock_.error()));
  const kordal::client::CardHolder& holder = lock_.holder();
  std::u16string who = plat::fromUtf8(holder.text());
  std::u16string text = formatAscii("ERROR!!! The Lumora card in slot %u (", unsigned(card_.slot)) +
                        card_.devicePath + u") is held by " + who;
  if (holder.stopped)
    text += formatAscii(
        ": it will not finish by itself. Resume it (fg, or kill -CONT %d) or end it, then try again.",
        holder.pid);
  else if (holder.reading)
    text += u". Try again in a moment.";
  else
    text += u", which is upgrading it. Try again when it has finished.";
  return fail(PrepareResult::CardInUse, text);
}

// Versions, image identifier, package texts and the edition check (steps 6 to 12).
PrepareResult UpgradeContext::readCard() {
  card_.revision = 0;
  card_.revisionKnown = api_.getFirmwareRevision(board_, &card_.revision) == 0;
  if (uint32_t rc = api_.getFirmwareImageId(board_, &card_.imageId); rc != 0)
    return fail(PrepareResult::ImageIdFailed,
                formatAscii("ERROR!!! Can't get Firmware Image ID. Error code=%d", int(rc)));
  card_.imageIdKnown = true;
  card_.currentRevision = formatRevision(card_.revision);
  card_.imageName = imageIdName(card_.imageId);
  uint64_t version = 0;
  if (uint32_t rc = api_.readConf64(board_, CARD_VERSION_REG, 0, &version); rc != 0)
    return fail(PrepareResult::CardVersionFailed,
                formatAscii("ERROR!!! Can't get card version information. Error code=%d", int(rc)));
  card_.flatCard = (version & kCardVersionFlatBit) != 0;
  card_.editionKnown = true;
  if (card_.flatCard != card_.flatPackage)
    return fail(PrepareResult::WrongEdition,
                card_.flatPackage ? u"ERROR!!! This utility is for the flat version of Lumora"
                                  : u"ERROR!!! This utility is for the regular version of Lumora");
  return PrepareResult::Ready;
}

// The closing path: gives back a board handle that is still held. Never while busy().
// The card's lock goes with the context, so a card stays held from preparation to the end.
void UpgradeContext::close() {
  if (board_ == nullptr) return;
  api_.disableMemoryAccess(board_);
  api_.done(board_);
  board_ = nullptr;
}

// Appends to the transcript and shows it whole; the front end scrolls to the end.
void UpgradeContext::AppendTranscript(const std::u16string& text) {
  size_t from = transcript_.size();
  transcript_ += text;
  ui_.showTranscript(transcript_, from);
}

bool UpgradeContext::start() {
  join();
  if (!runsignals::hold()) return false;
  ui_.showStart(false);
  ui_.showExit(false);
  busy_.store(true, std::memory_order_release);
  worker_ = std::thread([this] { RunWorker(); });
  return true;
}

void UpgradeContext::join() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace upv

namespace upv {

std::u16string UpgradeContext::readyLine() const {
  if (card_.imageIdKnown && card_.imageId == fwimage::kApplicationImageId && card_.revision == imageRevision_)
    return u"The card already runs revision " + card_.newRevision +
           u": Start writes the same firmware again.\r\n";
  return {};
}

std::u16string UpgradeContext::outcomeLine() const {
  if (stages_.empty()) return {};
  const StageRecord& last = stages_.back();
  if (last.result == 0 && last.name == "reset" && card_.restartedRevision)
    return u"The card now runs the " + imageIdName(card_.restartedImageId.value_or(0)) + u" image " +
           formatRevision(*card_.restartedRevision) + u".\r\n";
  if (last.result == 0) return {};
  std::string cause;
  const FailureDetail& d = detail_;
  if (last.failure == StageFailure::Compare) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the word at flash address 0x%06X reads back 0x%016llX instead of 0x%016llX", d.address,
                  static_cast<unsigned long long>(d.found), static_cast<unsigned long long>(d.expected));
    cause = text;
  } else if (d.code != 0 && d.request[0] != '\0') {
    char where[48] = "";
    if (d.address != 0) std::snprintf(where, sizeof where, " for flash address 0x%06X", d.address);
    cause = std::string("the ") + d.request + where +
            " failed: " + kordal::client::describe(d.code, d.systemError);
  } else {
    cause = "the " + last.name + " stage stopped with result " + std::to_string(last.result);
  }
  std::string next = last.failure == StageFailure::CardNotBack
                         ? "check that the card is seated and powered, then run the upgrade again"
                     : last.failure == StageFailure::WrongFirmware
                         ? "run the upgrade again"
                         : "the card will start its factory image at the next reset: run the upgrade again";
  return plat::fromUtf8("The upgrade failed: " + cause + ". Next: " + next + ".") + u"\r\n";
}

}  // namespace upv
