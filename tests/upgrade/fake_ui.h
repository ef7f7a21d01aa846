// SPDX-License-Identifier: LGPL-2.1-or-later
// An UpgradeUi that records what the core showed.
#pragma once

#include <string>
#include <vector>

#include "UpgradeUi.h"

namespace upv::test {

struct ShownMessage {
  std::u16string text, title;
  MessageIcon icon;
  MessageButtons buttons;
};

class FakeUi final : public UpgradeUi {
 public:
  // The fixed answer of measureFirstLine(), whatever text it is given; a test sets it to choose
  // the layout width the core sees.
  int firstLineLength = 80;
  std::u16string measured;
  std::u16string transcript;
  std::vector<ShownMessage> messages;
  std::vector<int> positions;
  int repaints = 0;
  bool progressShown = true;
  // -1 means that no range has been set yet.
  int progressLow = -1, progressHigh = -1;
  std::u16string exitText = u"&Exit";
  bool exitShown = false, startShown = false;

  int measureFirstLine(const std::u16string& text) override {
    measured = text;
    return firstLineLength;
  }
  // Each call replaces the transcript, so a test sees the latest text only, whereas positions and
  // messages keep their whole history.
  void showTranscript(const std::u16string& text, size_t) override { transcript = text; }
  void setProgressRange(int low, int high) override {
    progressLow = low;
    progressHigh = high;
  }
  void setProgressPosition(int position) override { positions.push_back(position); }
  void repaintProgress() override { ++repaints; }
  void showProgress(bool shown) override { progressShown = shown; }
  // Returns at once with Ok, even when the buttons offer another choice, so a test never waits and
  // checks the question afterwards in `messages`.
  MessageAnswer messageBox(const std::u16string& text, const std::u16string& title, MessageIcon icon,
                           MessageButtons buttons) override {
    messages.push_back({text, title, icon, buttons});
    return MessageAnswer::Ok;
  }
  void setExitText(const std::u16string& text) override { exitText = text; }
  void showExit(bool shown) override { exitShown = shown; }
  void showStart(bool shown) override { startShown = shown; }
};

}  // namespace upv::test
