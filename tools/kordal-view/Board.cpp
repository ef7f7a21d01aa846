// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Board.h"

namespace kview {

namespace client = kordal::client;

// Wraps the client layer and the SDK's C calls for the viewer: text helpers for labels and
// messages, and a Board that owns one opened card. A BoardEntry from listBoards is reopened by
// device path, and the Board then answers queries through its handle. Failures reach the caller in
// different ways: configuration and input reads throw, videoStatus returns the code, and info and
// grabCounters fall back to defaults.
QString sentence(const std::string& text) {
  QString s = QString::fromStdString(text);
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

QString familyName(int32_t family) {
  return family == KORDAL_FAMILY_LUMORA ? "Lumora" : family == KORDAL_FAMILY_PELLIX ? "Pellix" : "unknown";
}

QString boardLabel(const BoardEntry& b) {
  // The description goes in last: each arg replaces the lowest marker left, so a "%1" inside the
  // description stays as it is.
  return QString("%1: %2, slot %3, %4")
      .arg(b.index)
      .arg(familyName(b.family))
      .arg(b.slot)
      .arg(b.description.empty() ? QString("-") : QString::fromStdString(b.description));
}

std::vector<BoardEntry> listBoards() {
  return client::listBoards();
}

client::Board Board::open(const BoardEntry& entry) {
  // By the index the device has now; a different card there is not the one chosen.
  for (const BoardEntry& now : client::listBoards())
    if (now.devicePath == entry.devicePath) {
      client::Board b(client::Selector::atIndex(now.index), "");
      // The list can change between the listing and the opening, so the path is compared again on
      // the opened board; if it differs, b is closed on leaving the block.
      if (b.entry().devicePath == entry.devicePath) return b;
      break;
    }
  throw client::NoBoardError("the card in slot " + std::to_string(entry.slot) + " is no longer present",
                             KORDAL_ERR_NO_DEVICE);
}

Board::Board(const BoardEntry& entry) : board_(open(entry)) {}

Board::~Board() {
  // This body runs before board_ is destroyed, so the grab stops while the handle is still open.
  KORDAL_StopGrab(board_.handle());
}

BoardInfo Board::info() const {
  BoardInfo i;
  const hKORDAL h = handle();
  uint32_t d1 = 0, d2 = 0, revision = 0, image = 0;
  if (KORDAL_GetVersions(h, &d1, &d2, &revision, &image) == 0) {
    // The high half of d1 is the major number and the low half the minor: 0x00020005 gives "2.5".
    i.driver = QString("%1.%2 build %3").arg(d1 >> 16).arg(d1 & 0xFFFF).arg(d2);
    i.revision = QString::fromStdString(client::revisionText(revision));
  } else {
    i.driver = i.revision = "unknown";
  }
  uint32_t imageId = 0;
  i.image = KORDAL_GetFirmwareImageID(h, &imageId) == 0 ? KORDAL_ImageKindName(imageId) : "Unknown";
  // The edition sits in the card-version register, which only the register window reaches.
  uint64_t version = 0;
  const char* edition = nullptr;
  // The read is tried only once access is enabled. If either call fails, edition stays null and is
  // shown as "unknown"; otherwise bit 32 of the value selects the name.
  if (KORDAL_EnableMemoryAccess(h) == 0 && noexp_KORDAL_ReadConf64(h, 8, 0, &version) == 0)
    edition = KORDAL_EditionName(uint32_t(version >> 32 & 1));
  i.edition = edition != nullptr ? edition : "unknown";
  KORDAL_DisableMemoryAccess(h);
  return i;
}

uint32_t Board::videoStatus(VideoStatus& s) const {
  return KORDAL_GetVideoStatus(handle(), &s.standard, &s.frequency, &s.present);
}

GrabCounters Board::grabCounters() const {
  uint32_t v[KORDAL_GRABSTAT_COUNT] = {};
  GrabCounters c;
  // c is still as constructed, with kept false, so zeros here are not taken for real counts.
  if (KORDAL_GetGrabStat(handle(), v) != 0) return c;
  c.kept = true;
  c.captured = v[KORDAL_GRABSTAT_FRAMES_CAPTURED];
  c.delivered = v[KORDAL_GRABSTAT_FRAMES_DELIVERED];
  c.dropped = v[KORDAL_GRABSTAT_FRAMES_DROPPED];
  c.dmaErrors = v[KORDAL_GRABSTAT_DMA_ERRORS];
  return c;
}

CameraConfig Board::currentConfig() const {
  CameraConfig c{};
  // The structure states its own size, which has to be set before the call.
  c.cbSize = sizeof c;
  client::check(KORDAL_GetCurrentConfig(handle(), &c), "reading the configuration");
  return c;
}

KORDAL_InputInfo Board::inputs() const {
  KORDAL_InputInfo info{};
  info.cbSize = sizeof info;
  client::check(KORDAL_GetInputInfo(handle(), &info), "reading the inputs");
  return info;
}

}  // namespace kview
