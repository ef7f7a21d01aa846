// SPDX-License-Identifier: LGPL-2.1-or-later
// Text forms of addresses, configuration records and device-interface records.
#include "internal/Format.h"

#include <cstdint>
#include <cstdio>

namespace {

// Builds UTF-16 text for numbers, addresses and records, as used in log messages. Numbers and
// addresses are printed into a small char buffer and then widened, while the record formatters
// append key, value and semicolon for each field and nest the text of inner records. No state is
// kept between calls.
std::u16string widen(const char* text) {
  // Each char becomes one UTF-16 unit, which is correct only for ASCII, and the snprintf formats
  // used here yield nothing else.
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

void field(std::u16string& out, const char16_t* key, int64_t value) {
  out += key;
  out += FormatDecimal(value);
  out += u';';
}

}  // namespace

std::u16string FormatDecimal(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and a terminator.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  return widen(buffer);
}

// "(0x" and at least 8 upper-case hex digits, as many as the address needs.
std::u16string FormatPointer(const void* address) {
  char buffer[32];
  // An address of 0x1A2B gives (0x00001A2B), and null gives (0x00000000).
  std::snprintf(buffer, sizeof buffer, "(0x%08llX)",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  return widen(buffer);
}

std::u16string FormatQuotedString(const char16_t* text) {
  // Null text is shown as a zero address with empty quotes, so it can be told from an empty
  // string, which has a real address.
  return FormatPointer(text) + u"{\"" + (text ? text : u"") + u"\"}";
}

std::u16string FormatSnapData(const SnapData* s) {
  std::u16string out = u"{";
  field(out, u"cbSize= ", s->cbSize);
  field(out, u"xOffset=", s->xOffset);
  field(out, u"xActive=", s->xActive);
  field(out, u"xPixels=", s->xPixels);
  field(out, u"yOffset=", s->yOffset);
  field(out, u"yActive=", s->yActive);
  field(out, u"yPixels=", s->yPixels);
  field(out, u"interlaced=", s->interlaced);
  field(out, u"monochrome=", s->monochrome);
  return out + u"}";
}

std::u16string FormatCameraConfig(const CameraConfig* c) {
  std::u16string out = FormatPointer(c) + u"{";
  field(out, u"cbSize= ", c->cbSize);
  field(out, u"videoStandard=", c->videoStandard);
  field(out, u"videoFrequency=", c->videoFrequency);
  field(out, u"signalType=", c->signalType);
  field(out, u"inputChannel=", c->inputChannel);
  field(out, u"brightness=", c->brightness);
  field(out, u"contrast=", c->contrast);
  field(out, u"saturation=", c->saturation);
  field(out, u"hue=", c->hue);
  // The nested text ends at its closing brace, so the separator that field() would add is appended
  // by hand.
  out += u"snapDataNTSC=" + FormatSnapData(&c->snapDataNTSC) + u";";
  out += u"snapDataPAL=" + FormatSnapData(&c->snapDataPAL) + u";";
  return out + u"}";
}

// The caller makes sure the path is terminated inside the record.
std::u16string FormatDeviceData(const KORDAL_DeviceData* d) {
  std::u16string out = FormatPointer(d);
  field(out, u"cbSize= ", d->cbSize);
  return out + u"DevicePath=" + FormatQuotedString(devicePathOf(d)) + u";";
}
