// SPDX-License-Identifier: LGPL-2.1-or-later
// The process module and its command line.
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/text.h"
#include "platform/win32.h"

namespace {

// Any fixed value that is not null and not a valid pointer of ours will do.
HMODULE const kProcessModule = reinterpret_cast<HMODULE>(uintptr_t{0x00400000});

std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::u16string readCommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string line;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (!line.empty()) line += ' ';
    line += quoted(raw.substr(start, end - start));
    start = end + 1;
  }
  return plat::fromUtf8(line);
}

}  // namespace

// The process's own module for a null name; any named module is not loaded here (null with
// ERROR_MOD_NOT_FOUND).
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return kProcessModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The arguments of /proc/self/cmdline joined by blanks, those with blanks or quotes in
// double quotes; read once and kept for the life of the process.
LPCWSTR GetCommandLineW() {
  static const std::u16string line = readCommandLine();
  return line.c_str();
}
