// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Board.h"

namespace ctl {

Board::Board(uint32_t index) : board_(kordal::client::Selector::atIndex(index), "kordal-ctl list") {}

CameraConfig Board::config() const {
  CameraConfig c{};
  // The structure's own size goes in before the call; every other field starts at zero from the
  // braces.
  c.cbSize = sizeof c;
  check(KORDAL_GetCurrentConfig(handle(), &c), "reading the configuration");
  return c;
}

}  // namespace ctl
