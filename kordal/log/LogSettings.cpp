// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log/LogSettings.h"

namespace klog {

LogValue readLogValue(HKEY key, const char16_t* name, DWORD type) {
  LogValue v;
  if (key == nullptr) return v;
  DWORD found = 0;
  if (type == REG_DWORD) {
    DWORD data = 0, size = sizeof data;
    const LONG r = RegQueryValueExW(key, name, nullptr, &found, reinterpret_cast<BYTE*>(&data), &size);
    // ERROR_MORE_DATA means the value exists but needs more than four bytes, so it counts as
    // present yet is not taken as a number.
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return v;
    v.present = true;
    v.rightType = r == ERROR_SUCCESS && found == REG_DWORD;
    if (v.rightType) v.number = data;
    return v;
  }
  char16_t text[kLogDirChars] = {};
  DWORD size = sizeof text;
  const LONG r = RegQueryValueExW(key, name, nullptr, &found, reinterpret_cast<BYTE*>(text), &size);
  if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return v;
  v.present = true;
  // On ERROR_MORE_DATA size holds the bytes the stored value needs, which then exceed the 520 of
  // the buffer.
  v.storedBytes = size;
  // The type is judged before the length, so an oversized value of another type is not marked
  // tooLong.
  v.rightType = found == type;
  if (!v.rightType) return v;
  if (r == ERROR_MORE_DATA) {
    v.tooLong = true;
    return v;
  }
  // The stored text need not carry its terminator; keep it bounded either way.
  text[kLogDirChars - 1] = 0;
  // Copies up to the first null: 260 stored characters without a terminator give 259.
  v.text = text;
  return v;
}

uint32_t logNumber(HKEY key, const LogSetting& setting) {
  const LogValue v = readLogValue(key, setting.name, REG_DWORD);
  // A stored 0 is returned as 0; a null key yields the fallback.
  return v.rightType ? v.number : setting.fallback;
}

LONG writeLogNumber(HKEY key, const char16_t* name, uint32_t value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG writeLogText(HKEY key, const char16_t* name, const std::u16string& text) {
  // The size is in bytes and includes the terminator: three characters make 8.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace klog
