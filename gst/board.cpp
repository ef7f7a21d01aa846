// SPDX-License-Identifier: LGPL-2.1-or-later
#include "board.h"

#include <glib.h>

#include <vector>

namespace kordalgst {
namespace {

std::string narrowPath(const uint16_t* wide) {
  glong length = 0;
  while (wide[length] != 0) ++length;
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(wide), length, nullptr, nullptr, nullptr);
  std::string out = utf8 != nullptr ? utf8 : "";
  g_free(utf8);
  return out;
}

std::string describe(int32_t index, int32_t slot) {
  return slot >= 0 ? "the board in slot " + std::to_string(slot) : "board " + std::to_string(index);
}

}  // namespace

SnapData& activeWindow(CameraConfig& config) {
  return config.videoFrequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
}

// Opens the board at enumeration position `index` (as 'kordal-ctl list' numbers them) or, when
// `slot` is not negative, the one in that slot. Fails with kNoBoard when no board is present,
// kNotFound when none matches, kBusy when the device did not open (how a board held by another handle shows),
// kOpenFailed otherwise.
OpenResult Board::open(int32_t index, int32_t slot) {
  OpenResult result;
  hDevEnum e = KORDAL_EnumInit();
  if (e == nullptr) {
    result.failure = OpenFailure::kNoBoard;
    result.message = "No frame-grabber board found";
    return result;
  }
  EnumRecord record{};
  bool found = false;
  for (int32_t i = 0;; ++i) {
    record = EnumRecord{};
    record.cbSize = sizeof record;
    if (KORDAL_EnumNext(e, &record) != 0) break;
    if (slot >= 0 ? record.slotNumber == uint32_t(slot) : i == index) {
      found = true;
      break;
    }
  }
  if (found) {
    const int32_t family = KORDAL_GetDeviceTypeEx(record.pDeviceData);
    std::string path = narrowPath(record.pDeviceData->DevicePath);
    hKORDAL h = KORDAL_InitByHandle(record.pDeviceData);
    const uint32_t code = KORDAL_GetLastError();
    if (h != nullptr) {
      result.board.reset(new Board(h, family, record.slotNumber, std::move(path)));
    } else {
      // The SDK reports a card held by another handle as a plain failed open (2).
      const bool busy = code == KORDAL_ERR_OPEN_FAILED;
      result.failure = busy ? OpenFailure::kBusy : OpenFailure::kOpenFailed;
      result.message = "The frame-grabber " + describe(index, slot) + " did not open (SDK error " +
                       std::to_string(code) + ")" + (busy ? ": another program may be using it" : "");
    }
  } else {
    result.failure = OpenFailure::kNotFound;
    result.message = "There is no frame-grabber " + describe(index, slot) + " (see 'kordal-ctl list')";
  }
  KORDAL_EnumClose(e);
  return result;
}

Board::~Board() {
  KORDAL_Done(handle_);
}

}  // namespace kordalgst
