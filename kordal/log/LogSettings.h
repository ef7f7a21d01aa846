// SPDX-License-Identifier: LGPL-2.1-or-later
// The log's settings in the current user's registry: the key, its values with their types and
// defaults, and how one is read and written. The log's static configuration reads them through
// this and `kordal-ctl log` shows and changes them through it, so both name the same key and
// judge a value alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace klog {

inline constexpr char16_t kLogKey[] = u"Software\\Sorvik\\KORDAL\\SDK\\Log";
inline constexpr char kLogKeyText[] = "HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log";
// LogDir holds at most this many characters with its terminator.
inline constexpr DWORD kLogDirChars = 260;

struct LogSetting {
  const char16_t* name;
  DWORD type;
  uint32_t fallback;  // what the log takes when the value is absent or of another type
  const char* meaning;
};

inline constexpr std::array<LogSetting, 7> kLogValues = {{
    {u"FileOutDetail", REG_DWORD, 0, "file log: line layout 1-5, 0 no file [0]"},
    {u"FileSeverityThrsh", REG_DWORD, 7, "file log: lowest severity written [7: ERROR]"},
    {u"LogDir", REG_SZ, 0, "folder of the log file, ending in a separator [current folder]"},
    {u"IdeOutDetail", REG_DWORD, 0, "debugger output: line layout 1-5, 0 none [0]"},
    {u"IdeSeverityThrsh", REG_DWORD, 0, "debugger output: lowest severity [0]"},
    {u"SysOutDetail", REG_DWORD, 0, "system-log stub: line layout, 0 none [0]"},
    {u"SysSeverityThrsh", REG_DWORD, 0, "system-log stub: lowest severity [0]"},
}};

// One value as the log reads it: absent, present of another type (ignored), or taken.
struct LogValue {
  bool present = false;
  bool rightType = false;
  bool tooLong = false;  // a LogDir beyond kLogDirChars: the log writes no file then
  uint32_t storedBytes = 0;
  uint32_t number = 0;
  std::u16string text;
};

LogValue readLogValue(HKEY key, const char16_t* name, DWORD type);
// A number, or the value's fallback when it is not taken.
uint32_t logNumber(HKEY key, const LogSetting& setting);

LONG writeLogNumber(HKEY key, const char16_t* name, uint32_t value);
LONG writeLogText(HKEY key, const char16_t* name, const std::u16string& text);

}  // namespace klog
