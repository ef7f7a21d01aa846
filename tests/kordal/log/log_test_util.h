// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the log tests: UTF-16 log files, a private runtime folder, debugger output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace klog::test {

using kordal::test::runProcess;
using kordal::test::ScopedEnv;
using kordal::test::waitProcess;

// A fresh folder under TMPDIR, removed with the object.
class TempDir : public kordal::test::TempDir {
 public:
  TempDir() : kordal::test::TempDir("kordal-log") {}
  // The folder as the log takes it: with a trailing separator.
  std::u16string withSeparator() const;
};

// A private runtime folder for the writing mutex, so a test that holds or loses it cannot
// stall the log tests running beside it.
class PrivateRuntime {
 public:
  PrivateRuntime();

 private:
  TempDir folder_;
  ScopedEnv env_;
};

// Sends the debugger output to a file of its own while alive; `text()` reads what came.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  std::string text() const;

 private:
  TempDir folder_;
  std::optional<ScopedEnv> env_;
};

inline std::string readBytes(const std::filesystem::path& file) {
  return kordal::test::readFile(file);
}
// The file's UTF-16LE content after the mark, split at CR LF; `rest` gets a trailing part
// without line end.
std::vector<std::u16string> readLines(const std::filesystem::path& file, std::u16string* rest = nullptr);
std::string utf8(const std::u16string& text);

}  // namespace klog::test
