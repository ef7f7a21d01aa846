// SPDX-License-Identifier: LGPL-2.1-or-later
// log: the diagnostic log's registry settings, and the file log switched on or off.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "Board.h"
#include "Commands.h"
#include "log/LogSettings.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace ctl {
namespace {

using klog::kLogKey;
using klog::kLogKeyText;

// Where the registry layer keeps the current user's values.
std::string userRegistryFile() {
  return RegistryStorePath(HKEY_CURRENT_USER);
}

// Judges by the first bytes alone. Whatever carries neither mark, an empty file included, is
// reported as plain UTF-8.
const char* encodingOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char mark[3] = {};
  in.read(mark, 3);
  if (in.gcount() >= 2 && mark[0] == '\xFF' && mark[1] == '\xFE') return "UTF-16LE with byte-order mark";
  if (in.gcount() == 3 && std::string(mark, 3) == "\xEF\xBB\xBF") return "UTF-8 with byte-order mark";
  return "UTF-8";
}

std::string severityName(uint32_t threshold) {
  static const char* const names[] = {"DEBUG", "TRACE", "NOTICE", "WARNING", "ERROR"};
  if (threshold >= 0x80000000u) return "nothing (blocked)";
  // Values from 5 up to the blocking limit read like 4, so 7 shows as "ERROR and above".
  return std::string(names[threshold < 5 ? threshold : 4]) + " and above";
}

// Accepts the exact lower-case name or its number, so "warning" and "3" both give 3, while
// "Warning" and "03" are refused.
uint32_t parseSeverity(const std::string& text) {
  static const char* const names[] = {"debug", "trace", "notice", "warning", "error"};
  for (uint32_t i = 0; i < 5; ++i)
    if (text == names[i] || text == std::to_string(i)) return i;
  throw Failure{"bad --threshold '" + text + "': give debug, trace, notice, warning, error or 0 to 4"};
}

using Value = klog::LogValue;

Value queryValue(HKEY key, const char16_t* name, DWORD wanted) {
  return klog::readLogValue(key, name, wanted);
}

// Any failure to open, a missing key included, comes back as null. A key that is returned belongs
// to the caller, who must close it.
HKEY openLogKey(DWORD access) {
  HKEY key = nullptr;
  return RegOpenKeyExW(HKEY_CURRENT_USER, kLogKey, 0, access, &key) == ERROR_SUCCESS ? key : nullptr;
}

// The file the log engine opens for that LogDir text: the folder as found (or the current
// folder of the program that logs when none is set or found) run together with "KORDAL.txt".
std::string logFileFor(const Value& dir) {
  if (dir.tooLong) return "no file: LogDir is longer than the path limit";
  if (dir.rightType && !dir.text.empty()) {
    char16_t found[260] = {};
    // The result is 0 when nothing is found, and 260 or more when the buffer is too small. Only a
    // length in between means that found holds a complete path.
    const DWORD n = SearchPathW(nullptr, dir.text.c_str(), nullptr, 260, found, nullptr);
    if (n > 0 && n < 260) return plat::toUtf8(found) + "KORDAL.txt";
    return "KORDAL.txt in the current folder of each program that logs (LogDir " + plat::toUtf8(dir.text) +
           " is not there)";
  }
  return "KORDAL.txt in the current folder of each program that logs";
}

// Also the last step of switchOn() and switchOff(), so it reads the values back from the registry
// instead of repeating what was asked for.
void show() {
  const std::string file = userRegistryFile();
  const bool fileThere = std::filesystem::exists(file);
  std::printf("registry file: %s (%s)\n", file.c_str(), fileThere ? encodingOf(file) : "not there");
  HKEY key = openLogKey(KEY_READ);
  std::printf("key:           %s%s\n", kLogKeyText, key != nullptr ? "" : " (not there: the log is off)");
  const auto& rows = klog::kLogValues;
  std::vector<std::string> shown;
  size_t width = 8;
  for (const klog::LogSetting& row : rows) {
    const Value v = queryValue(key, row.name, row.type);
    // The order matters: text and number are looked at only after an absent, wrongly typed or
    // overlong value has been ruled out.
    shown.push_back(!v.present           ? "-"
                    : !v.rightType       ? "(ignored: wrong type)"
                    : v.tooLong          ? "(too long: no log file is written)"
                    : row.type == REG_SZ ? "\"" + plat::toUtf8(v.text) + "\""
                                         : std::to_string(v.number));
    // The column grows with the longest value from a minimum of 8, so the meanings line up.
    width = std::max(width, shown.back().size());
  }
  for (size_t i = 0; i < std::size(rows); ++i)
    std::printf("  %-18s %-*s  %s\n", plat::toUtf8(rows[i].name).c_str(), int(width), shown[i].c_str(),
                rows[i].meaning);
  const Value detail = queryValue(key, u"FileOutDetail", REG_DWORD);
  const Value threshold = queryValue(key, u"FileSeverityThrsh", REG_DWORD);
  const Value dir = queryValue(key, u"LogDir", REG_SZ);
  // Closed right after the last query, so the early return below has nothing left to release.
  if (key != nullptr) RegCloseKey(key);
  // The layout number alone decides whether the file log is on; the threshold and folder do not. A
  // value of the wrong type counts as off, just like 0.
  if (!detail.rightType || detail.number == 0) {
    std::printf("file log:      off\n");
    return;
  }
  // The threshold's fallback is taken from the table by position, so reordering kLogValues would
  // change what is printed here.
  std::printf("file log:      on, layout %u, %s, to %s\n", detail.number,
              severityName(threshold.rightType ? threshold.number : klog::kLogValues[1].fallback).c_str(),
              logFileFor(dir).c_str());
  // logFileFor() puts no separator in between: a folder found as "/tmp/logs" gives
  // "/tmp/logsKORDAL.txt".
  if (dir.rightType && !dir.text.empty() && dir.text.back() != u'/' && dir.text.back() != u'\\')
    std::printf(
        "note:          LogDir does not end with a separator; its last part becomes the start of the file "
        "name\n");
  std::printf("A program reads these settings when it starts.\n");
}

// Both paths throw, so a caller holding an open key has to close it before calling this.
[[noreturn]] void writeFailed(LONG error) {
  if (error == LONG(ERROR_BADDB))
    throw Failure{"cannot change " + userRegistryFile() +
                  ": it has lines that cannot be read, which a rewrite would lose; fix them first "
                  "(KORDAL_DEBUG_OUTPUT=stderr shows them). Nothing was changed."};
  throw Failure{"cannot change " + userRegistryFile() + ": system error " + std::to_string(error)};
}

// On failure the key is closed here before the exception leaves, so callers need no cleanup of
// their own. On success it stays open for the next write.
void setNumber(HKEY key, const char16_t* name, uint32_t value) {
  if (LONG e = klog::writeLogNumber(key, name, value)) {
    RegCloseKey(key);
    writeFailed(e);
  }
}

// The folder as the log wants it: absolute, existing, ending in a separator.
std::string logFolder(const std::string& given) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(given, error).lexically_normal();
  // One error_code serves both steps: when absolute() fails, nothing is created and the first
  // error is the one reported.
  if (!error) std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw Failure{"cannot use " + given +
                  " as the log folder: " + (error ? error.message() : "not a folder")};
  std::string text = folder.string();
  // The separator is needed because the log's file name is attached directly to this text.
  if (text.back() != '/') text += '/';
  // Measured with the separator included: a path of 258 characters becomes 259 and passes, one of
  // 259 becomes 260 and is refused.
  if (text.size() >= 260) throw Failure{"the log folder's path is too long (259 characters at most)"};
  return text;
}

struct OnOptions {
  uint32_t detail = 5;
  std::string threshold = "debug";
  // Left unset when --dir is not given, and switchOn() then leaves the stored LogDir as it is.
  std::optional<std::string> dir;
};

// Every value is its own atomic rewrite of the file; the layout goes last, so a program
// starting in between sees the log still off or already complete.
void switchOn(const OnOptions& o) {
  // The severity is parsed and the folder prepared before the key is opened, so a bad argument
  // leaves the registry as it was.
  const uint32_t threshold = parseSeverity(o.threshold);
  const std::string dir = o.dir ? logFolder(*o.dir) : std::string();
  HKEY key = nullptr;
  // Opens the key or creates it when missing, unlike openLogKey(), so the log can be switched on
  // for a user who has no settings yet.
  if (LONG e = RegCreateKeyExW(HKEY_CURRENT_USER, kLogKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                               nullptr))
    writeFailed(e);
  if (o.dir) {
    if (LONG e = klog::writeLogText(key, u"LogDir", plat::fromUtf8(dir))) {
      RegCloseKey(key);
      writeFailed(e);
    }
  }
  setNumber(key, u"FileSeverityThrsh", threshold);
  setNumber(key, u"FileOutDetail", o.detail);
  RegCloseKey(key);
  show();
}

void switchOff() {
  // When the key cannot be opened nothing is written; it is not created just to hold a 0.
  // Otherwise only the layout changes, so the threshold and folder are still there for the next
  // "log on".
  HKEY key = openLogKey(KEY_READ | KEY_WRITE);
  if (key != nullptr) {
    setNumber(key, u"FileOutDetail", 0);
    RegCloseKey(key);
  }
  show();
}

}  // namespace

void addLog(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "log",
      "show the diagnostic log's settings and where its file goes; 'log on' / 'log off' switch the file log");
  auto on = std::make_shared<OnOptions>();
  CLI::App* onCmd = cmd->add_subcommand("on", "switch the file log on for programs started from now on");
  onCmd->add_option("--detail", on->detail, "line layout, 1 (shortest) to 5 (full)")
      ->check(CLI::Range(1u, 5u))
      ->capture_default_str();
  onCmd
      ->add_option("--threshold", on->threshold,
                   "lowest severity written: debug, trace, notice, warning, error")
      ->capture_default_str();
  onCmd->add_option("--dir", on->dir,
                    "folder of the log file, made when missing (default: as set, else the "
                    "current folder of each program)");
  CLI::App* offCmd = cmd->add_subcommand("off", "switch the file log off (the other settings stay)");
  // At most one of the two subcommands, and none is valid too: a bare "log" just shows the
  // settings.
  cmd->require_subcommand(0, 1);
  // The choice is made here, in the parent's callback, and neither subcommand has one of its own,
  // so exactly one of the three actions runs. The lambda shares ownership of the "on" options,
  // which are filled in during parsing.
  cmd->callback([on, onCmd, offCmd] {
    if (onCmd->parsed())
      switchOn(*on);
    else if (offCmd->parsed())
      switchOff();
    else
      show();
  });
}

}  // namespace ctl
