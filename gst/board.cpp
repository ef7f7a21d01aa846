// SPDX-License-Identifier: LGPL-2.1-or-later
#include "board.h"

#include <mutex>
#include <optional>
#include <set>

namespace kordalgst {
namespace {

namespace client = kordal::client;

constexpr const char* kListHint = "kordal-ctl list";

std::mutex claimsMutex;
std::set<std::string>& claimed() {
  static auto* paths = new std::set<std::string>;  // outlives every element
  return *paths;
}

// Claims `path` unless another element holds it.
std::shared_ptr<Claim> claim(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimsMutex);
  if (!claimed().insert(path).second) return nullptr;
  return std::make_shared<Claim>(path);
}

}  // namespace

Claim::~Claim() {
  std::lock_guard<std::mutex> lock(claimsMutex);
  claimed().erase(path_);
}

SnapData& activeWindow(CameraConfig& config) {
  return config.videoFrequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
}

std::string sentence(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  return text;
}

OpenResult Board::open(int32_t index, int32_t slot, const std::shared_ptr<Claim>& held) {
  OpenResult result;
  const client::Selector selector =
      slot >= 0 ? client::Selector::atSlot(uint32_t(slot)) : client::Selector::atIndex(uint32_t(index));
  // The claim comes first, so two elements starting at once cannot both open the board.
  std::optional<client::BoardEntry> wanted;
  for (const client::BoardEntry& e : client::listBoards())
    if (slot >= 0 ? e.slot == uint32_t(slot) : e.index == uint32_t(index)) wanted = e;
  if (wanted) {
    result.claim = held != nullptr && held->path() == wanted->devicePath ? held : claim(wanted->devicePath);
    if (result.claim == nullptr) {
      result.failure = OpenFailure::kBusy;
      result.message = "Board " + std::to_string(wanted->index) + " (slot " + std::to_string(wanted->slot) +
                       ") is in use by another kordalsrc in this program";
      return result;
    }
  }
  try {
    result.board.reset(new Board(client::Board(selector, kListHint)));
    if (!wanted || result.board->devicePath() != wanted->devicePath) {
      // The boards changed between the look and the open: claim what was opened.
      result.claim = claim(result.board->devicePath());
      if (result.claim == nullptr) {
        result.board.reset();
        result.failure = OpenFailure::kBusy;
        result.message = "The board is in use by another kordalsrc in this program";
      }
    }
  } catch (const client::NoBoardError& e) {
    result.claim.reset();
    result.failure = client::listBoards().empty() ? OpenFailure::kNoBoard : OpenFailure::kNotFound;
    result.message = sentence(e.what());
  } catch (const client::Error& e) {
    result.claim.reset();
    // The SDK reports a card held by another handle as a plain failed open.
    result.failure = e.code() == KORDAL_ERR_OPEN_FAILED ? OpenFailure::kBusy : OpenFailure::kOpenFailed;
    result.message = sentence(e.what());
    if (result.failure == OpenFailure::kBusy) result.message += "; another program may be using it";
  }
  return result;
}

}  // namespace kordalgst
