// SPDX-License-Identifier: LGPL-2.1-or-later
// The core's reporting interface on a terminal: transcript on one stream, a progress bar.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "UpgradeUi.h"

namespace upv::cli {

// Thread-bound: used by one thread at a time (the core's contract), no locking.
class TerminalUi final : public UpgradeUi {
 public:
  // `out` takes the transcript and progress (null: shown nowhere); message texts go to `err`.
  TerminalUi(FILE* out, FILE* err);

  int measureFirstLine(const std::u16string& text) override;
  void showTranscript(const std::u16string& transcript, size_t changedFrom) override;
  void setProgressRange(int low, int high) override;
  void setProgressPosition(int position) override;
  void repaintProgress() override;
  void showProgress(bool shown) override;
  MessageAnswer messageBox(const std::u16string& text, const std::u16string& title, MessageIcon icon,
                           MessageButtons buttons) override;
  void setExitText(const std::u16string&) override {}
  void showExit(bool) override {}
  void showStart(bool) override {}

 private:
  void drawBar();
  void plainLine();
  void clearBar();

  FILE* out_;
  FILE* err_;
  bool terminal_;
  std::string lineTail_;  // what stands on the current output line
  int low_ = 0, high_ = 100, position_ = 0;
  bool shown_ = false, barDrawn_ = false;
  int nextPlainQuarter_ = 1;
  std::chrono::steady_clock::time_point shownAt_, lastDraw_;
};

}  // namespace upv::cli
