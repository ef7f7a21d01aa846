// kordal-ctl: opening the chosen board and reporting SDK failures.
#pragma once

#include <cstdint>
#include <string>

#include "KORDAL.h"

namespace ctl {

// Thrown for every failure; main prints it and exits non-zero.
struct Failure {
  std::string message;
};

// Fails with `what` and the SDK code unless `code` is 0.
void check(uint32_t code, const std::string& what);

std::string narrow(const uint16_t* wide);
const char* familyName(int32_t family);

// The board at enumeration index `index`, opened for the life of the object.
class Board {
 public:
  explicit Board(uint32_t index);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  hKORDAL handle() const { return handle_; }
  int32_t family() const { return family_; }
  // The current configuration with the defaults where the board has applied none yet.
  CameraConfig config() const;

 private:
  hKORDAL handle_ = nullptr;
  int32_t family_ = -1;
};

}  // namespace ctl
