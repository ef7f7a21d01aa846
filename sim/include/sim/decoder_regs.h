// SPDX-License-Identifier: LGPL-2.1-or-later
// The video decoder chip's register file as the simulated boards present it over I2C.
#pragma once

#include <cstdint>

namespace sim::decoder {

constexpr uint8_t REG_INPUT = 0x02;         // bits 0-3 input selection
constexpr uint8_t REG_GAIN_CONTROL = 0x03;  // bits 0-1: gain bit 8; bit 2: gain type
constexpr uint8_t REG_GAIN1 = 0x04;
constexpr uint8_t REG_GAIN2 = 0x05;
constexpr uint8_t REG_SIGNAL = 0x09;  // bit 7: signal type 1
constexpr uint8_t REG_BRIGHTNESS = 0x0A;
constexpr uint8_t REG_CONTRAST = 0x0B;
constexpr uint8_t REG_SATURATION = 0x0C;
constexpr uint8_t REG_HUE = 0x0D;
constexpr uint8_t REG_COLOUR_KILLER = 0x1A;
constexpr uint8_t REG_STANDARD = 0x1E;  // read only, bits 0-1
constexpr uint8_t REG_STATUS = 0x1F;    // read only: bit 5 60 Hz fields, bit 6 no signal
constexpr uint8_t REG_FORMAT = 0x93;    // bit 2: Y-only (monochrome) output
constexpr uint8_t REG_FORMAT_B = 0xC3;
// Window of the first task, 12-bit values low byte first: offsets and active sizes in
// samples and field lines (the vertical offset counts from line 21), then the output size.
constexpr uint8_t REG_X_OFFSET = 0x94;
constexpr uint8_t REG_X_ACTIVE = 0x96;
constexpr uint8_t REG_Y_OFFSET = 0x98;
constexpr uint8_t REG_Y_ACTIVE = 0x9A;
constexpr uint8_t REG_X_PIXELS = 0x9C;
constexpr uint8_t REG_Y_PIXELS = 0x9E;
constexpr uint8_t kGainAutomatic = 0x04;  // register 03 bit 2: the gain value is ignored

constexpr uint8_t kStandardNtsc = 0x00;
constexpr uint8_t kStandardPal = 0x01;
constexpr uint8_t kStandardNone = 0x03;
constexpr uint8_t kStatus60Hz = 0x20;
constexpr uint8_t kStatusNoSignal = 0x40;
constexpr uint8_t kStatusLocked = 0x01;  // bit 0: horizontal lock, with a signal
constexpr uint8_t kFormatMonochrome = 0x04;

// Power-on values of the writable registers; every other register resets to 0.
struct ResetValue {
  uint8_t reg, value;
};
constexpr ResetValue kResetValues[] = {
    {0x00, 0x42},
    {REG_INPUT, 0xC0},
    {REG_GAIN_CONTROL, 0x01},
    {REG_GAIN1, 0x00},
    {REG_GAIN2, 0x00},
    {REG_SIGNAL, 0x01},
    {REG_BRIGHTNESS, 0x80},
    {REG_CONTRAST, 0x44},
    {REG_SATURATION, 0x40},
    {REG_HUE, 0x00},
    {0x0E, 0x07},
    {0x14, 0x00},
    {REG_COLOUR_KILLER, 0x00},
    {0x81, 0x00},
    {0x85, 0x00},
    {0x87, 0x00},
    {0x88, 0x00},
    {REG_FORMAT, 0x00},
    {REG_FORMAT_B, 0x00},
    {0xA0, 0x01},
    {0xA9, 0x04},
    {0xAD, 0x02},
    {0xB1, 0x04},
    {0xB3, 0x04},
};

}  // namespace sim::decoder
