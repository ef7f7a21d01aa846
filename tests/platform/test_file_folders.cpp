// SPDX-License-Identifier: LGPL-2.1-or-later
// Folder functions the log's file channel uses: search, attributes, creation, current folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

namespace {

class FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kordal::test::makeTempDir("kordal-dir").string();
    wdir_ = plat::fromUtf8(dir_);
    char cwd[4096];
    saved_ = getcwd(cwd, sizeof cwd);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_, saved_;
  std::u16string wdir_;
};

// The log resolves its configured folder with SearchPathW: an existing folder gives its full
// path (trailing separator kept), a relative one is made absolute, a missing one gives 0.
TEST_F(FolderTest, SearchPathResolvesFolders) {
  std::filesystem::create_directory(dir_ + "/logs");
  struct Case {
    std::u16string asked;
    std::u16string found;  // empty: not found
  };
  const Case cases[] = {
      {wdir_ + u"/logs/", wdir_ + u"/logs/"},
      {wdir_ + u"\\logs\\", wdir_ + u"/logs/"},
      {u"logs\\", wdir_ + u"/logs/"},
      {u".\\logs\\..\\logs", wdir_ + u"/logs"},
      {wdir_ + u"/missing/", u""},
  };
  for (const Case& c : cases) {
    char16_t buffer[MAX_PATH];
    LPWSTR filePart = nullptr;
    SetLastError(0);
    DWORD n = SearchPathW(nullptr, c.asked.c_str(), nullptr, MAX_PATH, buffer, &filePart);
    if (c.found.empty()) {
      EXPECT_EQ(n, 0u) << plat::toUtf8(c.asked);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(n, c.found.size()) << plat::toUtf8(c.asked);
    EXPECT_EQ(std::u16string(buffer), c.found);
    EXPECT_EQ(std::u16string(filePart), u"logs" + c.found.substr(c.found.size() - (c.found.back() == u'/')));
  }
}

// Too small a buffer returns the size needed with the terminator and writes nothing.
TEST_F(FolderTest, SearchPathAndCurrentDirectorySizeRule) {
  std::u16string expected = wdir_;
  char16_t small[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(SearchPathW(nullptr, u".", nullptr, 4, small, nullptr), expected.size() + 1);
  EXPECT_EQ(small[0], u'#');
  EXPECT_EQ(GetCurrentDirectoryW(4, small), expected.size() + 1);
  EXPECT_EQ(small[0], u'#');
  char16_t buffer[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
}

// A bare name is looked up in the given search path, and the extension is added when missing.
TEST_F(FolderTest, SearchPathUsesSearchPathAndExtension) {
  std::filesystem::create_directory(dir_ + "/bin");
  std::ofstream(dir_ + "/bin/tool.exe") << "x";
  char16_t buffer[MAX_PATH];
  std::u16string searchPath = u"/nonexistent;" + wdir_ + u"/bin";
  ASSERT_GT(SearchPathW(searchPath.c_str(), u"tool", u".exe", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(std::u16string(buffer), wdir_ + u"/bin/tool.exe");
  EXPECT_EQ(SearchPathW(searchPath.c_str(), u"tool.txt", u".exe", MAX_PATH, buffer, nullptr), 0u);
}

TEST_F(FolderTest, AttributesTellFoldersFromFiles) {
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(GetFileAttributesW(wdir_.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((wdir_ + u"\\file").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW((wdir_ + u"/none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((wdir_ + u"/file/below").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// The channel accepts 0, 80 and 183 and fails on anything else, so each result must be exact.
TEST_F(FolderTest, CreateDirectoryWithParentsAndItsResults) {
  std::ofstream(dir_ + "/file") << "x";
  struct Case {
    std::u16string path;
    int result;
  };
  const Case cases[] = {
      {wdir_ + u"\\a\\b\\c\\", 0},
      {wdir_ + u"/a/b/c", int(ERROR_ALREADY_EXISTS)},
      {wdir_ + u"/a/b", int(ERROR_ALREADY_EXISTS)},
      {wdir_ + u"/file", int(ERROR_FILE_EXISTS)},
      {wdir_ + u"/file/sub", int(ERROR_PATH_NOT_FOUND)},
      {u"relative\\dir", int(ERROR_BAD_PATHNAME)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path.c_str(), nullptr), c.result) << plat::toUtf8(c.path);
    EXPECT_EQ(GetLastError(), DWORD(c.result)) << plat::toUtf8(c.path);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/relative"));
}

}  // namespace
