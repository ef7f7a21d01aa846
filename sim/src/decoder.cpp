// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoder registers with their power-on values and the status the input produces.
#include "decoder.h"

#include <cstring>

#include "sim/decoder_regs.h"

namespace sim {

using namespace decoder;

void Decoder::reset() {
  std::memset(regs_, 0, sizeof regs_);
  for (const auto& r : kResetValues) regs_[r.reg] = r.value;
}

uint8_t Decoder::inputSelect() const {
  return regs_[REG_INPUT] & 0x0F;
}

bool Decoder::signal() const {
  return input_ != VideoInput::None && !((noSignal_ >> inputSelect()) & 1);
}

uint8_t Decoder::read(uint8_t reg) const {
  if ((reg == REG_STANDARD || reg == REG_STATUS) && !signal())
    return reg == REG_STANDARD ? kStandardNone : kStatusNoSignal;
  if (reg == REG_STANDARD) {
    switch (input_) {
      case VideoInput::Pal:
        return kStandardPal;
      case VideoInput::Ntsc:
        return kStandardNtsc;
      case VideoInput::None:
        return kStandardNone;
    }
  }
  if (reg == REG_STATUS) {
    switch (input_) {
      case VideoInput::Pal:
        return kStatusLocked;
      case VideoInput::Ntsc:
        return kStatusLocked | kStatus60Hz;
      case VideoInput::None:
        return kStatusNoSignal;
    }
  }
  return regs_[reg];
}

// The status registers are read-only; writes to them are dropped as on the chip.
void Decoder::write(uint8_t reg, uint8_t value) {
  if (reg == REG_STANDARD || reg == REG_STATUS) return;
  regs_[reg] = value;
}

bool Decoder::monochrome() const {
  return (regs_[REG_FORMAT] & kFormatMonochrome) != 0;
}

namespace {
uint32_t pair12(const uint8_t* regs, uint8_t low) {
  return regs[low] | uint32_t(regs[low + 1] & 0x0F) << 8;
}
}  // namespace

DecoderView Decoder::view() const {
  DecoderView v;
  v.xOffset = int32_t(pair12(regs_, REG_X_OFFSET));
  v.xActive = pair12(regs_, REG_X_ACTIVE);
  // The vertical registers count lines of one field; the offset from line 21.
  v.yOffset = 2 * (int32_t(pair12(regs_, REG_Y_OFFSET)) - 21);
  v.yActive = 2 * pair12(regs_, REG_Y_ACTIVE);
  v.frameLines = input_ == VideoInput::Ntsc ? 480 : 576;
  v.brightness = regs_[REG_BRIGHTNESS];
  v.contrast = int8_t(regs_[REG_CONTRAST]);
  v.saturation = int8_t(regs_[REG_SATURATION]);
  v.hue = int8_t(regs_[REG_HUE]);
  v.colourKiller = regs_[REG_COLOUR_KILLER] & 0x0F;
  v.autoGain = (regs_[REG_GAIN_CONTROL] & kGainAutomatic) != 0;
  v.gain = uint32_t(regs_[REG_GAIN_CONTROL] & 1) << 8 | regs_[REG_GAIN1];
  v.inputSelect = inputSelect();
  v.signal = signal();
  return v;
}

}  // namespace sim
