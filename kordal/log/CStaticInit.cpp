// SPDX-License-Identifier: LGPL-2.1-or-later
// Log configuration from the registry key "Software\Sorvik\KORDAL\SDK\Log".
#include "log/CStaticInit.h"

#include <cstring>

#include "log/Log.h"
#include "log/LogEngine.h"
#include "log/LogSettings.h"
#include "platform/text.h"

namespace {

using klog::kLogKey;

struct LogOptions {
  DWORD systemDetail = 0;
  DWORD fileDetail = 0;
  DWORD ideDetail = 0;
  DWORD systemThreshold = 0;
  DWORD fileThreshold = 7;
  DWORD ideThreshold = 0;
  bool hasDirectory = false;
  bool directoryTooLong = false;
  char16_t directory[260] = {};
};

void debugText(const char16_t* format, LONG error) {
  char16_t text[256];
  plat::formatWide(text, std::size(text), format, error);
  OutputDebugStringW(text);
}

// The key, or null (after telling the debugger why) when the hive or key cannot be opened.
HKEY openLogKey() {
  HKEY hive = nullptr;
  LONG result = RegOpenCurrentUser(KEY_READ, &hive);
  if (result != ERROR_SUCCESS) {
    debugText(u"RegOpenCurrentUser failed (%d)\n", result);
    return nullptr;
  }
  HKEY key = nullptr;
  result = RegOpenKeyExW(hive, kLogKey, 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) {
    debugText(u"RegOpenKeyEx(\"\\Software\\Sorvik\\KORDAL\\SDK\\Log\") failed (%d)\n", result);
    key = nullptr;
  }
  RegCloseKey(hive);
  return key;
}

void readNumber(HKEY key, const char16_t* name, DWORD& value) {
  const klog::LogValue v = klog::readLogValue(key, name, REG_DWORD);
  if (v.rightType) value = v.number;
}

void readDirectory(HKEY key, LogOptions& options) {
  const klog::LogValue v = klog::readLogValue(key, u"LogDir", REG_SZ);
  if (v.tooLong) {
    // Not the current folder in its place: the file would turn up where nobody looks.
    debugText(u"LogDir is longer than the path limit (%d bytes); no log file is written\n",
              static_cast<LONG>(v.storedBytes));
    options.directoryTooLong = true;
    return;
  }
  if (!v.rightType) return;
  v.text.copy(options.directory, std::size(options.directory) - 1);
  options.hasDirectory = true;
}

LogOptions readOptions() {
  OutputDebugStringW(u"Open registry key\n");
  LogOptions options;
  HKEY key = openLogKey();
  if (key == nullptr) return options;
  readNumber(key, u"SysOutDetail", options.systemDetail);
  readNumber(key, u"FileOutDetail", options.fileDetail);
  readNumber(key, u"IdeOutDetail", options.ideDetail);
  readNumber(key, u"SysSeverityThrsh", options.systemThreshold);
  readNumber(key, u"FileSeverityThrsh", options.fileThreshold);
  readNumber(key, u"IdeSeverityThrsh", options.ideThreshold);
  readDirectory(key, options);
  if (options.directoryTooLong) options.fileDetail = 0;
  RegCloseKey(key);
  return options;
}

}  // namespace

CStaticInit::CStaticInit() {
  LogOptions options = readOptions();
  opened_ = false;
  int32_t result = -1;
  const char16_t* directory = options.hasDirectory ? options.directory : nullptr;
  if (processLogHandle != 0) {
    result = LogCreateEngine(processLogHandle);
    if (result == 0) {
      result =
          LogOpen(processLogHandle, directory, options.systemDetail, options.fileDetail, options.ideDetail);
      opened_ = true;
    }
  } else {
    result = LogOpen(0, directory, options.systemDetail, options.fileDetail, options.ideDetail);
    opened_ = true;
  }
  if (result != 0) return;
  const struct {
    DWORD detail, threshold;
    uint32_t kind;
  } channels[] = {{options.systemDetail, options.systemThreshold, LOG_CHANNEL_SYSTEM},
                  {options.fileDetail, options.fileThreshold, LOG_CHANNEL_FILE},
                  {options.ideDetail, options.ideThreshold, LOG_CHANNEL_IDE}};
  for (const auto& channel : channels)
    if (channel.detail != 0)
      LogSetThreshold(processLogHandle, static_cast<int32_t>(channel.threshold), channel.kind);
}

CStaticInit::~CStaticInit() {
  if (opened_) LogClose(processLogHandle);
}

// Made when the SDK library loads. The engine registry it fills is a function-local static
// made during this construction, so it is destroyed after this object at exit.
CStaticInit staticInit;

// Referenced by the link options of kordallog so the linker keeps this object file in
// every library or program that links the log, although nothing calls into it.
extern "C" const int kordalLogStaticInitAnchor = 1;
