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

uint8_t Decoder::read(uint8_t reg) const {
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

}  // namespace sim
