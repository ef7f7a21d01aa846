// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl: opening the chosen board and reporting SDK failures, through the client layer.
#pragma once

#include <cstdint>
#include <string>

#include "KORDAL.h"
#include "kordal/client.h"

namespace ctl {

// Thrown for a usage failure; main prints it and exits non-zero. SDK failures arrive as
// kordal::client::Error, printed the same way.
struct Failure {
  std::string message;
};

using kordal::client::check;

// The board at enumeration index `index`, opened for the life of the object.
class Board {
 public:
  explicit Board(uint32_t index);
  hKORDAL handle() const { return board_.handle(); }
  int32_t family() const { return board_.family(); }
  const kordal::client::Board& client() const { return board_; }
  // The current configuration with the defaults where the board has applied none yet.
  CameraConfig config() const;

 private:
  kordal::client::Board board_;
};

}  // namespace ctl
