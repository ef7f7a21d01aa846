// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/debug_output.h"
#include "platform/text.h"

// Gives the log tests scratch folders, decoded log text and environment changes that last as long
// as the object holding them.
extern char** environ;

namespace klog::test {

std::u16string TempDir::withSeparator() const {
  return plat::fromUtf8(path().string() + "/");
}

// folder_ is declared before env_, so its path exists when the variable is set.
PrivateRuntime::PrivateRuntime() : env_("XDG_RUNTIME_DIR", folder_.path().string()) {
  std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all);
}

DebugCapture::DebugCapture() {
  env_.emplace("KORDAL_DEBUG_OUTPUT", (folder_.path() / "debug.txt").string());
  plat::rereadDebugOutputTarget();
}

DebugCapture::~DebugCapture() {
  // Ended by hand because members are destroyed after this body, too late for the reread below.
  env_.reset();
  plat::rereadDebugOutputTarget();
}

std::string DebugCapture::text() const {
  return readBytes(folder_.path() / "debug.txt");
}

std::vector<std::u16string> readLines(const std::filesystem::path& file, std::u16string* rest) {
  std::string bytes = readBytes(file);
  std::u16string text;
  // Skips the two mark bytes, then joins low byte first: 41 00 gives u"A". An odd last byte is
  // ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // start is now just past the last CR LF, so a fully ended text leaves rest empty.
  if (rest != nullptr) *rest = text.substr(start);
  return lines;
}

std::string utf8(const std::u16string& text) {
  return plat::toUtf8(text);
}

}  // namespace klog::test
