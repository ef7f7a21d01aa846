// The video decoder chip: 256 byte registers, the detected standard and signal read-only.
#pragma once

#include <cstdint>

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

 private:
  uint8_t regs_[256];
  VideoInput input_ = VideoInput::Pal;
};

}  // namespace sim
