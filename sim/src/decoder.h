// SPDX-License-Identifier: LGPL-2.1-or-later
// The video decoder chip: 256 byte registers, the detected standard and signal read-only.
#pragma once

#include <cstdint>

#include "picture.h"
#include "sim/control.h"

namespace sim {

// Not thread-safe: the owning card serialises every call.
class Decoder {
 public:
  Decoder() { reset(); }
  void reset();
  uint8_t read(uint8_t reg) const;
  void write(uint8_t reg, uint8_t value);
  void setInput(VideoInput input) { input_ = input; }
  VideoInput input() const { return input_; }
  bool monochrome() const;
  // Inputs (selection values 0-15 of register 02 bits 0-3) that carry no signal, one bit each.
  void setNoSignalInputs(uint16_t mask) { noSignal_ = mask; }
  uint8_t inputSelect() const;
  bool signal() const;
  // The window, controls and input as the picture generator needs them.
  DecoderView view() const;

 private:
  uint8_t regs_[256];
  VideoInput input_ = VideoInput::Pal;
  uint16_t noSignal_ = 0;
};

}  // namespace sim
