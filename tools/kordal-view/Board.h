// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the boards present, and one opened board with the SDK calls the window makes.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "KORDAL.h"

namespace kview {

// An SDK call that failed: what was being done and the SDK's code.
class SdkError : public std::runtime_error {
 public:
  SdkError(const QString& what, uint32_t code);
  uint32_t code() const { return code_; }
  QString text() const { return QString::fromStdString(what()); }

 private:
  uint32_t code_;
};

// The meaning of an SDK result code as the SDK names it.
QString sdkErrorText(uint32_t code);
// Throws SdkError unless `code` is 0.
void check(uint32_t code, const QString& what);

struct BoardEntry {
  uint32_t index = 0, slot = 0;
  int32_t family = -1;
  QString description, devicePath;
  QString label() const;  // one line of the board picker
};

// The boards present now, in enumeration order; empty when there are none.
std::vector<BoardEntry> listBoards();

QString familyName(int32_t family);
QString revisionText(uint32_t revision);
QString imageName(uint32_t imageId);

struct BoardInfo {
  QString driver, revision, image, edition;
};

struct VideoStatus {
  int32_t standard = 0, frequency = 0, present = 0;
};

// The driver's grab counters; `kept` is false on a board that keeps none.
struct GrabCounters {
  bool kept = false;
  uint32_t captured = 0, delivered = 0, dropped = 0, dmaErrors = 0;
};

// One opened board, closed with the object.
class Board {
 public:
  explicit Board(const BoardEntry& entry);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  hKORDAL handle() const { return handle_; }
  const BoardEntry& entry() const { return entry_; }

  BoardInfo info() const;
  // Returns the SDK's code rather than throwing: the window polls it to notice removal.
  uint32_t videoStatus(VideoStatus& status) const;
  GrabCounters grabCounters() const;
  CameraConfig currentConfig() const;

  int32_t control(KORDAL_Control control) const;
  int32_t setControl(KORDAL_Control control, int32_t value);  // the value the decoder took
  void setInput(int32_t signalType, uint32_t channel);

 private:
  BoardEntry entry_;
  hKORDAL handle_ = nullptr;
};

}  // namespace kview
