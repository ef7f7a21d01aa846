// Exclusive hold of one card across processes: the window, upvantis-cli and kordal-sim reset
// take it before they touch the card's flash. An OFD lock on a per-card file in a private
// folder; the kernel drops it when its holder ends in any way, kill -9 included.
#pragma once

#include <string>
#include <string_view>

namespace upv {

class CardLock {
 public:
  enum class Status { Held, Busy, Unavailable };

  CardLock() = default;
  ~CardLock() { release(); }
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

  // Tries once and never waits. Held: this object holds the card until release(). Busy:
  // another holder has it, described by holder() ("process 4242 (upvantis-cli)"). Unavailable:
  // no private folder or lock file could be had; error() says why.
  Status acquire(std::u16string_view devicePath);
  void release();
  bool held() const { return fd_ >= 0; }
  const std::string& holder() const { return holder_; }
  const std::string& error() const { return error_; }

  // The lock file's name for a card: its device path with every character outside
  // [A-Za-z0-9.-] replaced by '_', then ".lock".
  static std::string fileName(std::u16string_view devicePath);
  // $XDG_RUNTIME_DIR/kordal-cards, else /tmp/kordal-cards-<uid>; created 0700 and used only
  // when it is a real folder of ours that nobody else may enter. "" when neither is.
  static std::string directory(std::string* why = nullptr);

 private:
  int fd_ = -1;
  std::string holder_, error_;
};

}  // namespace upv
