// SPDX-License-Identifier: LGPL-2.1-or-later
// One owner per card on the whole machine: whoever writes a card's flash (the window, the
// terminal front end, kordal-sim reset) holds the card's lock exclusively; whoever only reads a
// card (listing it) holds it shared for the moment it has the card open, readers one at a time. The locks are
// OFD locks on one file per card in the machine's run-time folder (plat::machineRunFolder()), so every user
// and environment meets the same lock, and the kernel drops a lock when its holder ends in any way, kill -9
// included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kordal::client {

// Who holds a card, as far as the machine tells.
struct CardHolder {
  bool reading = false;  // a reader holds it (shared): it lets go in a moment
  int pid = 0;           // the writer's note; 0 when there is none or its process is gone
  std::string program;   // from /proc, control characters escaped
  bool stopped = false;  // the holder is stopped (Ctrl-Z, a debugger): it will not finish by itself
  // "process 4242 (upvantis-cli)", "process 4242 (upvantis-cli), which is stopped", "a reader
  // of the card", "another process".
  std::string text() const;
};

class CardLock {
 public:
  enum class Status { Held, Busy, Unavailable };
  enum class Mode { Exclusive, Shared };

  CardLock() = default;
  ~CardLock() { release(); }
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

  // Tries without waiting for writers; a shared holder (a reader) is waited for up to a second
  // by an exclusive request. Held: this object holds the card until release(). Busy: holder()
  // says who has it. Unavailable: the folder or the lock file cannot be used safely; error()
  // names the place, its owner and the remedy.
  Status acquire(std::u16string_view devicePath, Mode mode = Mode::Exclusive);
  void release();
  bool held() const { return fd_ >= 0; }
  const CardHolder& holder() const { return holder_; }
  const std::string& error() const { return error_; }

  // The lock file's name for a card: "kordal-card-", its device path with every character
  // outside [A-Za-z0-9.-] replaced by '_', then ".lock".
  static std::string fileName(std::u16string_view devicePath);
  // The folder of the lock files: the machine's run-time folder.
  static std::string directory();

 private:
  int fd_ = -1;
  bool exclusive_ = false;
  CardHolder holder_;
  std::string error_;
};

// Read-only: who holds the card now, without taking or creating anything (nullopt: nobody, or
// no lock file yet).
std::optional<CardHolder> cardHolder(std::u16string_view devicePath);

// A text from outside (a program name, a package's revision) with its control characters
// shown as escapes (\n, \x1b), so that it cannot steer the terminal.
std::string escapeControls(std::string_view text);

}  // namespace kordal::client
