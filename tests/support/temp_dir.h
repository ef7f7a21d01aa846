// SPDX-License-Identifier: LGPL-2.1-or-later
// Temporary folders for tests, under TMPDIR (the private one each test run is given), never a
// fixed /tmp path that other runs and the user share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kordal::test {

// A fresh folder `<prefix>-XXXXXX` under the temporary folder, readable by its owner only;
// the caller removes it. Aborts the program when none can be made: no test can go on.
std::filesystem::path makeTempDir(std::string_view prefix = "kordal-test");

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kordal-test") : path_(makeTempDir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kordal::test
