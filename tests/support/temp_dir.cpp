// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace kordal::test {

std::filesystem::path makeTempDir(std::string_view prefix) {
  std::error_code error;
  // Honours TMPDIR, falling back to /tmp only when it is unset.
  std::filesystem::path root = std::filesystem::temp_directory_path(error);
  if (error) root = "/tmp";
  std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(("cannot make a temporary folder " + pattern).c_str());
    std::abort();
  }
  return pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kordal::test
