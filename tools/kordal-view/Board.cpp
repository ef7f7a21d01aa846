// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Board.h"

namespace kview {

SdkError::SdkError(const QString& what, uint32_t code)
    : std::runtime_error(QString("%1 failed: %2").arg(what, sdkErrorText(code)).toStdString()), code_(code) {}

QString sdkErrorText(uint32_t code) {
  const char* name = nullptr;
  switch (code) {
    case KORDAL_ERR_OK:
      name = "no error";
      break;
    case KORDAL_ERR_NO_DEVICE:
      name = "no device";
      break;
    case KORDAL_ERR_OPEN_FAILED:
      name = "the board did not open";
      break;
    case KORDAL_ERR_NO_MEMORY:
      name = "not enough memory";
      break;
    case KORDAL_ERR_NULL_ARG:
      name = "bad argument";
      break;
    case KORDAL_ERR_NOT_PREPARED:
      name = "not prepared";
      break;
    case KORDAL_ERR_QUEUE_EMPTY:
      name = "no frame waiting";
      break;
    case KORDAL_ERR_BUFFERS_BUSY:
      name = "every buffer is busy";
      break;
    case KORDAL_ERR_FRAME_FAILED:
      name = "the frame failed";
      break;
    case KORDAL_ERR_CROP_FAILED:
      name = "4:3 cannot be reached";
      break;
    case KORDAL_ERR_NOT_SUPPORTED:
      name = "not supported by this board";
      break;
    case KORDAL_ERR_UNKNOWN:
      name = "the driver request failed";
      break;
    default:
      break;
  }
  const QString meaning = name != nullptr ? QString(name) : QString("board code");
  return QString("SDK error %1 (%2)").arg(code).arg(meaning);
}

void check(uint32_t code, const QString& what) {
  if (code != 0) throw SdkError(what, code);
}

QString BoardEntry::label() const {
  return QString("%1: %2, slot %3, %4")
      .arg(index)
      .arg(familyName(family))
      .arg(slot)
      .arg(description.isEmpty() ? QString("-") : description);
}

std::vector<BoardEntry> listBoards() {
  std::vector<BoardEntry> boards;
  hDevEnum e = KORDAL_EnumInit();
  if (e == nullptr) return boards;
  for (uint32_t i = 0;; ++i) {
    EnumRecord r{};
    r.cbSize = sizeof r;
    if (KORDAL_EnumNext(e, &r) != 0) break;
    BoardEntry b;
    b.index = i;
    b.slot = r.slotNumber;
    b.family = KORDAL_GetDeviceTypeEx(r.pDeviceData);
    b.description = r.slotDescription != nullptr ? QString::fromUtf8(r.slotDescription) : QString();
    b.devicePath = QString::fromUtf16(reinterpret_cast<const char16_t*>(r.pDeviceData->DevicePath));
    boards.push_back(b);
  }
  KORDAL_EnumClose(e);
  return boards;
}

QString familyName(int32_t family) {
  return family == KORDAL_FAMILY_LUMORA ? "Lumora" : family == KORDAL_FAMILY_PELLIX ? "Pellix" : "unknown";
}

QString revisionText(uint32_t r) {
  return QString("%1.%2.%3.%4").arg(r >> 24).arg(r >> 16 & 0xFF).arg(r >> 8 & 0xFF).arg(r & 0xFF);
}

QString imageName(uint32_t imageId) {
  return imageId == 10 ? "Application" : imageId == 15 ? "Factory" : "Unknown";
}

Board::Board(const BoardEntry& entry) : entry_(entry) {
  // The enumeration's record lives only as long as the enumeration: open while it is held,
  // by device path, since the list may have changed since `entry` was read.
  hDevEnum e = KORDAL_EnumInit();
  if (e == nullptr) throw SdkError("Opening the board", KORDAL_GetLastError());
  bool found = false;
  for (;;) {
    EnumRecord r{};
    r.cbSize = sizeof r;
    if (KORDAL_EnumNext(e, &r) != 0) break;
    if (QString::fromUtf16(reinterpret_cast<const char16_t*>(r.pDeviceData->DevicePath)) != entry.devicePath)
      continue;
    found = true;
    handle_ = KORDAL_InitByHandle(r.pDeviceData);
    break;
  }
  const uint32_t openError = KORDAL_GetLastError();
  KORDAL_EnumClose(e);
  if (!found) throw SdkError("Opening the board", KORDAL_ERR_NO_DEVICE);
  if (handle_ == nullptr)
    throw SdkError("Opening the board", openError != 0 ? openError : uint32_t(KORDAL_ERR_OPEN_FAILED));
}

Board::~Board() {
  KORDAL_StopGrab(handle_);
  KORDAL_Done(handle_);
}

BoardInfo Board::info() const {
  BoardInfo i;
  uint32_t d1 = 0, d2 = 0, revision = 0, image = 0;
  if (KORDAL_GetVersions(handle_, &d1, &d2, &revision, &image) == 0) {
    i.driver = QString("%1.%2 build %3").arg(d1 >> 16).arg(d1 & 0xFFFF).arg(d2);
    i.revision = revisionText(revision);
  } else {
    i.driver = i.revision = "unknown";
  }
  uint32_t imageId = 0;
  i.image = KORDAL_GetFirmwareImageID(handle_, &imageId) == 0 ? imageName(imageId) : QString("Unknown");
  // The edition sits in the card-version register, which only the register window reaches.
  uint64_t version = 0;
  if (KORDAL_EnableMemoryAccess(handle_) == 0 && noexp_KORDAL_ReadConf64(handle_, 8, 0, &version) == 0)
    i.edition = (version >> 32 & 1) != 0 ? "flat" : "regular";
  else
    i.edition = "unknown";
  KORDAL_DisableMemoryAccess(handle_);
  return i;
}

uint32_t Board::videoStatus(VideoStatus& s) const {
  return KORDAL_GetVideoStatus(handle_, &s.standard, &s.frequency, &s.present);
}

GrabCounters Board::grabCounters() const {
  uint32_t v[KORDAL_GRABSTAT_COUNT] = {};
  GrabCounters c;
  if (KORDAL_GetGrabStat(handle_, v) != 0) return c;
  c.kept = true;
  c.captured = v[KORDAL_GRABSTAT_FRAMES_CAPTURED];
  c.delivered = v[KORDAL_GRABSTAT_FRAMES_DELIVERED];
  c.dropped = v[KORDAL_GRABSTAT_FRAMES_DROPPED];
  c.dmaErrors = v[KORDAL_GRABSTAT_DMA_ERRORS];
  return c;
}

CameraConfig Board::currentConfig() const {
  CameraConfig c{};
  c.cbSize = sizeof c;
  check(KORDAL_GetCurrentConfig(handle_, &c), "Reading the configuration");
  return c;
}

int32_t Board::control(KORDAL_Control control) const {
  int32_t value = 0;
  check(KORDAL_GetControl(handle_, control, &value), "Reading a control");
  return value;
}

int32_t Board::setControl(KORDAL_Control control, int32_t value) {
  int32_t applied = 0;
  check(KORDAL_SetControl(handle_, control, value, &applied), "Setting a control");
  return applied;
}

void Board::setInput(int32_t signalType, uint32_t channel) {
  check(KORDAL_SetInputChannel(handle_, signalType, channel), "Selecting the input");
}

}  // namespace kview
