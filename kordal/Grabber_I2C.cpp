// SPDX-License-Identifier: LGPL-2.1-or-later
// Video-decoder control over I2C: initial values, input, picture controls, window and scaler.
#include <algorithm>
#include <atomic>

#include "internal/Format.h"
#include "internal/Grabber.h"
#include "log/Log.h"

KLOG_CATEGORY("Grabber I2C functions");

namespace {

// Decoder registers.
constexpr uint8_t kRegInput = 0x02, kRegGainControl = 0x03, kRegGain1 = 0x04, kRegGain2 = 0x05;
constexpr uint8_t kRegSignal = 0x09, kRegBrightness = 0x0A, kRegContrast = 0x0B, kRegSaturation = 0x0C;
constexpr uint8_t kRegHue = 0x0D, kRegColourKiller = 0x1A, kRegStandard = 0x1E, kRegStatus = 0x1F;
constexpr uint8_t kRegOutputControl = 0x85, kRegFormat = 0x93, kRegFormatB = 0xC3, kRegWindow = 0x94;
constexpr uint8_t kGainTypeBit = 0x04, kGainHighBits = 0x03;
constexpr uint8_t kStatus60Hz = 0x20, kStatusNoSignal = 0x40;
constexpr uint32_t kMaxInputChannel = 3;

// Machine-wide switch of the older field order.
bool oldFieldsConfigured() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Sorvik\\KORDAL\\", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  uint32_t value = 0;
  DWORD size = sizeof value;
  const bool set = RegQueryValueExW(key, u"OldFields", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                    &size) == ERROR_SUCCESS &&
                   value != 0;
  RegCloseKey(key);
  return set;
}

// What the window and scaler registers hold: 12-bit sizes, a 6-bit prescale, a 16-bit scale.
constexpr int64_t kField12Max = 0x0FFF;
constexpr uint64_t kPrescaleMax = 0x3F, kScaleMax = 0xFFFF;
// Register 98 counts field lines from this one on.
constexpr int64_t kLineOffsetBias = 21;

uint64_t roundDownEven(uint64_t v) {
  return v & ~uint64_t{1};
}
uint64_t roundUpEven(uint64_t v) {
  return v + (v & 1);
}

}  // namespace

uint8_t CGrabber::readRegister(uint8_t reg) {
  uint8_t value = 0;
  if (uint32_t code = ReadI2C(reg, &value)) throw static_cast<tagKORDAL_Error>(code);
  return value;
}

void CGrabber::writeRegister(uint8_t reg, uint8_t value) {
  if (uint32_t code = WriteI2C(reg, value)) throw static_cast<tagKORDAL_Error>(code);
}

// A 12-bit value to the register pair at reg (low byte first) and to the pair 0x30 above it.
void CGrabber::write12(uint8_t reg, uint32_t value) {
  for (uint8_t base : {reg, static_cast<uint8_t>(reg + 0x30)}) {
    writeRegister(base, static_cast<uint8_t>(value));
    writeRegister(static_cast<uint8_t>(base + 1), static_cast<uint8_t>((value >> 8) & 0x0F));
  }
}

// Loads the decoder's initial values. Returns 0 or the code of the failed write.
uint32_t CGrabber::InitI2C() {
  KLOG_SCOPE();
  if (oldFieldsConfigured()) oldFields = 1;
  const uint8_t sequence[][2] = {{0x0E, 0x8B},
                                 {0x14, 0x01},
                                 {0x81, 0x03},
                                 {kRegOutputControl, static_cast<uint8_t>(oldFields ? 0x78 : 0x00)},
                                 {kRegFormat, 0x00}};
  for (const auto& step : sequence) {
    if (uint32_t code = WriteI2C(step[0], step[1])) {
      KLOG(SEV_ERROR, static_cast<int32_t>(code), u"Can't set initial I2C values");
      return code;
    }
  }
  return KORDAL_ERR_OK;
}

uint32_t CGrabber::get_Brightness() {
  KLOG_SCOPE();
  cameraConfig.brightness = readRegister(kRegBrightness);
  return cameraConfig.brightness;
}

uint32_t CGrabber::put_Brightness(uint32_t value) {
  KLOG_SCOPE();
  writeRegister(kRegBrightness, static_cast<uint8_t>(value));
  cameraConfig.brightness = value;
  return value;
}

int32_t CGrabber::get_Contrast() {
  KLOG_SCOPE();
  cameraConfig.contrast = static_cast<int8_t>(readRegister(kRegContrast));
  return cameraConfig.contrast;
}

int32_t CGrabber::put_Contrast(int32_t value) {
  KLOG_SCOPE();
  writeRegister(kRegContrast, static_cast<uint8_t>(value));
  cameraConfig.contrast = value;
  return value;
}

int32_t CGrabber::get_Saturation() {
  KLOG_SCOPE();
  cameraConfig.saturation = static_cast<int8_t>(readRegister(kRegSaturation));
  return cameraConfig.saturation;
}

int32_t CGrabber::put_Saturation(int32_t value) {
  KLOG_SCOPE();
  writeRegister(kRegSaturation, static_cast<uint8_t>(value));
  cameraConfig.saturation = value;
  return value;
}

int32_t CGrabber::get_Hue() {
  KLOG_SCOPE();
  cameraConfig.hue = static_cast<int8_t>(readRegister(kRegHue));
  return cameraConfig.hue;
}

int32_t CGrabber::put_Hue(int32_t value) {
  KLOG_SCOPE();
  writeRegister(kRegHue, static_cast<uint8_t>(value));
  cameraConfig.hue = value;
  return value;
}

uint32_t CGrabber::get_ColorKiller() {
  KLOG_SCOPE();
  return readRegister(kRegColourKiller) & 0x0F;
}

// The 4-bit value goes into both halves of the register.
uint32_t CGrabber::put_ColorKiller(uint32_t value) {
  KLOG_SCOPE();
  writeRegister(kRegColourKiller, static_cast<uint8_t>((value & 0x0F) * 0x11));
  return value & 0xFF;
}

int32_t CGrabber::get_VideoStandard() {
  KLOG_SCOPE();
  cameraConfig.videoStandard = readRegister(kRegStandard) & 0x03;
  return cameraConfig.videoStandard;
}

int32_t CGrabber::get_VideoFrequency() {
  KLOG_SCOPE();
  // The grab thread's decoding reads the field while this runs.
  const int32_t frequency = (readRegister(kRegStatus) & kStatus60Hz) ? 1 : 0;
  std::atomic_ref<int32_t>(cameraConfig.videoFrequency).store(frequency, std::memory_order_relaxed);
  return frequency;
}

bool CGrabber::get_VideoPresent() {
  KLOG_SCOPE();
  return (readRegister(kRegStatus) & kStatusNoSignal) == 0;
}

bool CGrabber::get_GainType() {
  KLOG_SCOPE();
  return (readRegister(kRegGainControl) & kGainTypeBit) != 0;
}

bool CGrabber::put_GainType(uint32_t flag) {
  KLOG_SCOPE();
  uint8_t control = readRegister(kRegGainControl);
  control = (flag & 0xFF) ? (control | kGainTypeBit) : (control & ~kGainTypeBit);
  writeRegister(kRegGainControl, control);
  return (control & kGainTypeBit) != 0;
}

uint32_t CGrabber::get_GainValue() {
  KLOG_SCOPE();
  const uint32_t high = readRegister(kRegGainControl) & 0x01;
  return high * 256 + readRegister(kRegGain1);
}

// Bit 8 of the value goes to both gain channels' high bits, the low byte to both gains.
uint32_t CGrabber::put_GainValue(uint32_t value) {
  KLOG_SCOPE();
  uint8_t control = readRegister(kRegGainControl);
  control = (value & 0x100) ? (control | kGainHighBits) : (control & ~kGainHighBits);
  writeRegister(kRegGainControl, control);
  writeRegister(kRegGain1, static_cast<uint8_t>(value));
  writeRegister(kRegGain2, static_cast<uint8_t>(value));
  return value;
}

// Signal type 0 selects the channel; 1 selects channel | 8 and sets bit 7 of register 09.
// Raises 5, with nothing written, for a channel above 3.
uint32_t CGrabber::SetInputChannel(int32_t signalType, uint32_t inputChannel) {
  KLOG_SCOPE();
  KLOG(SEV_TRACE, 0, u"signalType=%s", FormatDecimal(signalType).c_str());
  KLOG(SEV_TRACE, 0, u"inputChannel=%s", FormatDecimal(inputChannel).c_str());
  // A larger channel would spill into the neighbouring bits of register 02.
  if (inputChannel > kMaxInputChannel) {
    KLOG(SEV_ERROR, 5, u"inputChannel=%s is out of range (0 to 3)", FormatDecimal(inputChannel).c_str());
    throw KORDAL_ERR_NULL_ARG;
  }
  uint8_t input = readRegister(kRegInput) & 0xF0;
  uint8_t signal = readRegister(kRegSignal) & 0x7F;
  if (signalType == 0) {
    input |= static_cast<uint8_t>(inputChannel);
  } else if (signalType == 1) {
    input |= static_cast<uint8_t>(inputChannel | 8);
    signal |= 0x80;
  }
  writeRegister(kRegInput, input);
  writeRegister(kRegSignal, signal);
  cameraConfig.signalType = signalType;
  cameraConfig.inputChannel = inputChannel;
  return KORDAL_ERR_OK;
}

// Programs window, output size and scaler from the geometry, rounding the record's fields to
// what the decoder can take. Raises 5, with nothing written, when a rounded size is zero or a
// value does not fit its register.
uint32_t CGrabber::SetupSizes(SnapData* s) {
  KLOG_SCOPE();
  // Rounded in 64 bits, so a field at the top of its range cannot wrap to zero or overflow.
  const uint64_t xOffset = roundDownEven(s->xOffset);
  const uint64_t xActive = roundDownEven(s->xActive);
  const uint64_t xPixels =
      roundUpEven(s->monochrome ? (uint64_t{s->xPixels} + 3) & ~uint64_t{3} : s->xPixels);
  const int64_t yOffset = int64_t{s->yOffset} + (s->yOffset & 1);
  const uint64_t yActive = roundUpEven(s->yActive);
  const uint64_t yPixels = roundUpEven(s->yPixels);
  if (xActive == 0 || xPixels == 0 || yActive == 0 || yPixels == 0) {
    KLOG(SEV_ERROR, 5, u"One of sizes is zero");
    throw KORDAL_ERR_NULL_ARG;
  }
  const struct {
    const char16_t* name;
    int64_t given, registerValue;
  } fields[] = {
      // in register order from 94 on
      {u"xOffset", s->xOffset, int64_t(xOffset)},
      {u"xActive", s->xActive, int64_t(xActive)},
      {u"yOffset", s->yOffset, yOffset / 2 + kLineOffsetBias},
      {u"yActive", s->yActive, int64_t(yActive / 2)},
      {u"xPixels", s->xPixels, int64_t(xPixels)},
      {u"yPixels", s->yPixels, int64_t(yPixels / 2)},
  };
  for (const auto& f : fields) {
    if (f.registerValue < 0 || f.registerValue > kField12Max) {
      KLOG(SEV_ERROR, 5, u"%s=%s does not fit the decoder", f.name, FormatDecimal(f.given).c_str());
      throw KORDAL_ERR_NULL_ARG;
    }
  }
  // Both quotients are exact in integers here and equal the floor of the real quotient.
  const uint64_t prescale = xActive == xPixels ? 1 : std::max<uint64_t>(xActive / xPixels, 1);
  const uint64_t hscale = xActive == xPixels ? 0x400 : xActive * 1024 / (prescale * xPixels);
  const uint64_t vscale = yActive == yPixels ? 0x400 : yActive * 1024 / yPixels;
  if (prescale > kPrescaleMax || vscale > kScaleMax) {
    KLOG(SEV_ERROR, 5, u"xActive=%s, xPixels=%s, yActive=%s, yPixels=%s: the scale does not fit the decoder",
         FormatDecimal(s->xActive).c_str(), FormatDecimal(s->xPixels).c_str(),
         FormatDecimal(s->yActive).c_str(), FormatDecimal(s->yPixels).c_str());
    throw KORDAL_ERR_NULL_ARG;
  }

  uint8_t format = readRegister(kRegFormat);
  uint8_t output = readRegister(kRegOutputControl);
  if (s->monochrome) {
    format = (format & 0xFC) | 0x04;
    output = (output & 0x3F) | 0x40;
  } else {
    format &= 0xF8;
    output &= 0x3F;
  }
  if (oldFields) output = 0x78;
  writeRegister(kRegOutputControl, output);
  writeRegister(kRegFormat, format);
  writeRegister(kRegFormatB, format);

  s->xOffset = static_cast<uint32_t>(xOffset);
  s->xActive = static_cast<uint32_t>(xActive);
  s->xPixels = static_cast<uint32_t>(xPixels);
  s->yOffset = static_cast<int32_t>(yOffset);
  s->yActive = static_cast<uint32_t>(yActive);
  s->yPixels = static_cast<uint32_t>(yPixels);
  uint8_t reg = kRegWindow;
  for (const auto& f : fields) {
    write12(reg, static_cast<uint32_t>(f.registerValue));
    reg += 2;
  }

  if (xActive == xPixels) {
    writeRegister(0xA0, 0x01);
    writeRegister(0xA8, 0x00);
    writeRegister(0xA9, 0x04);
    writeRegister(0xAC, 0x00);
    writeRegister(0xAD, 0x02);
  } else {
    writeRegister(0xA0, static_cast<uint8_t>(prescale & 0x3F));
    writeRegister(0xA8, static_cast<uint8_t>(hscale));
    writeRegister(0xA9, static_cast<uint8_t>(hscale >> 8));
    writeRegister(0xAC, static_cast<uint8_t>(hscale >> 1));
    writeRegister(0xAD, static_cast<uint8_t>(hscale >> 9));
  }
  writeRegister(0xB0, static_cast<uint8_t>(vscale));
  writeRegister(0xB1, static_cast<uint8_t>(vscale >> 8));
  writeRegister(0xB2, static_cast<uint8_t>(vscale));
  writeRegister(0xB3, static_cast<uint8_t>(vscale >> 8));

  writeRegister(0x87, 0x00);
  writeRegister(0x88, 0x00);
  writeRegister(0x88, 0xF8);
  writeRegister(0x87, 0x31);
  return KORDAL_ERR_OK;
}
