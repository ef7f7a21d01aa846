// SPDX-License-Identifier: LGPL-2.1-or-later
// What the upgrade core shows: transcript, progress bar, message boxes and the two buttons.
#pragma once

#include <string>

namespace upv {

enum class MessageIcon { Error, Information };
enum class MessageButtons { Ok, RetryCancel };
enum class MessageAnswer { Ok, Retry, Cancel };

// Implemented by each front end. The core calls it from the window thread during
// preparation and closing and from the worker thread during a run, never from both at
// once; an implementation whose controls live on one thread forwards the calls there.
// messageBox() returns only once the user has answered.
class UpgradeUi {
 public:
  virtual ~UpgradeUi() = default;
  // Puts `text` into the transcript box and returns the length of its first wrapped line.
  virtual int measureFirstLine(const std::u16string& text) = 0;
  // The transcript is now `transcript`; everything before `changedFrom` was shown before.
  // The box then scrolls to its end.
  virtual void showTranscript(const std::u16string& transcript, size_t changedFrom) = 0;
  virtual void setProgressRange(int low, int high) = 0;
  virtual void setProgressPosition(int position) = 0;
  virtual void repaintProgress() = 0;
  virtual void showProgress(bool shown) = 0;
  virtual MessageAnswer messageBox(const std::u16string& text, const std::u16string& title, MessageIcon icon,
                                   MessageButtons buttons) = 0;
  virtual void setExitText(const std::u16string& text) = 0;
  virtual void showExit(bool shown) = 0;
  virtual void showStart(bool shown) = 0;
  // The worker's last call, after its last window update; busy clears right after it.
  virtual void runEnded() {}
};

}  // namespace upv
