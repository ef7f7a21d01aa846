// SPDX-License-Identifier: LGPL-2.1-or-later
// Second process of the log tests.
//   setreg NAME dword N | setreg NAME sz TEXT   store a value under the log's registry key
//   static                                       print which severities the log passes, write
//                                                one ERROR and one NOTICE record, exit
//                                                (the SDK probe: KORDAL_Done(NULL), print its result)
//   write DIR COUNT TAG                          open a detail-5 file log in DIR, write COUNT lines
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"
#ifdef LOG_HELPER_SDK_ONLY
#include "KORDAL.h"
#else
#include "log/Log.h"
#include "log/LogEngine.h"

KLOG_CATEGORY("Log helper");
#endif

namespace {

int setRegistry(const char* name, const char* type, const char* value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvik\\KORDAL\\SDK\\Log", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 2;
  std::u16string wideName = plat::fromUtf8(name);
  LONG result;
  if (std::strcmp(type, "dword") == 0) {
    DWORD number = static_cast<DWORD>(std::strtoul(value, nullptr, 0));
    result = RegSetValueExW(key, wideName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  } else {
    std::u16string text = plat::fromUtf8(value);
    result = RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * 2));
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : 3;
}

#ifdef LOG_HELPER_SDK_ONLY
// Through the SDK's C interface alone: a refused null handle writes one ERROR record.
int reportStatic() {
  std::printf("%u\n", static_cast<unsigned>(KORDAL_Done(nullptr)));
  return 0;
}
#else
int reportStatic() {
  std::string passes;
  for (int32_t severity = SEV_DEBUG; severity <= SEV_BANNER; ++severity)
    passes += LogIsEnabled(nullptr, processLogHandle, severity) ? '1' : '0';
  std::printf("%s\n", passes.c_str());
  KLOG(SEV_ERROR, 9, u"helper error");
  KLOG(SEV_NOTICE, 2, u"helper notice");
  return 0;
}
#endif

#ifndef LOG_HELPER_SDK_ONLY
int writeLines(const char* dir, int count, const char* tag) {
  std::u16string directory = plat::fromUtf8(dir);
  if (LogOpen(0, directory.c_str(), 0, 5, 0) != 0) return 4;
  LogSetThreshold(0, SEV_DEBUG, LOG_CHANNEL_FILE);
  for (int i = 0; i < count; ++i)
    KLOG(SEV_WARNING, i, u"%hs line %d of a record long enough to matter", tag, i);
  LogClose(0);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "setreg" && argc == 5) return setRegistry(argv[2], argv[3], argv[4]);
  if (mode == "static") return reportStatic();
#ifndef LOG_HELPER_SDK_ONLY
  if (mode == "write" && argc == 5) return writeLines(argv[2], std::atoi(argv[3]), argv[4]);
#endif
  std::fprintf(stderr, "usage: %s setreg|static|write ...\n", argv[0]);
  return 1;
}
