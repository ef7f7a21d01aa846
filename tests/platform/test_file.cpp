// SPDX-License-Identifier: LGPL-2.1-or-later
// Plain files through CreateFileW: dispositions, reading and writing, position and size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = kordal::test::makeTempDir("kordal-file").string(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::u16string wide(const std::string& name) const { return plat::fromUtf8(dir_ + "/" + name); }
  std::string contents(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  HANDLE open(const std::string& name, DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE) const {
    return CreateFileW(wide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::string dir_;
};

struct DispositionCase {
  const char* name;
  DWORD disposition;
  bool fileExists;
  DWORD lastError;  // after the call; 0 with a handle
  bool opens;
  const char* contentsAfter;  // nullptr: no file
};

const DispositionCase kDispositions[] = {
    {"create new, absent", CREATE_NEW, false, 0, true, ""},
    {"create new, present", CREATE_NEW, true, ERROR_FILE_EXISTS, false, "old"},
    {"create always, absent", CREATE_ALWAYS, false, 0, true, ""},
    {"create always, present", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, ""},
    {"open existing, absent", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr},
    {"open existing, present", OPEN_EXISTING, true, 0, true, "old"},
    {"open always, absent", OPEN_ALWAYS, false, 0, true, ""},
    {"open always, present", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "old"},
    {"truncate existing, absent", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr},
    {"truncate existing, present", TRUNCATE_EXISTING, true, 0, true, ""},
    {"bad disposition", 9, true, ERROR_INVALID_PARAMETER, false, "old"},
};

class Dispositions : public FileTest, public testing::WithParamInterface<DispositionCase> {};

// Each disposition must create, keep or truncate exactly as the original does, and say so in
// the last error (the log channel relies on OPEN_ALWAYS keeping the file).
TEST_P(Dispositions, CreateOpenOrTruncate) {
  const DispositionCase& c = GetParam();
  if (c.fileExists) put("f", "old");
  SetLastError(12345);
  HANDLE file = open("f", c.disposition);
  EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.name;
  EXPECT_EQ(GetLastError(), c.lastError) << c.name;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (c.contentsAfter)
    EXPECT_EQ(contents("f"), c.contentsAfter) << c.name;
  else
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/f")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Dispositions, testing::ValuesIn(kDispositions),
                         [](const testing::TestParamInfo<DispositionCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// The log's pattern: open always, overwrite the first two bytes, append lines at the end.
TEST_F(FileTest, WritesReadsAndMovesThePosition) {
  put("log.txt",
      "\xFF\xFE"
      "AB");
  HANDLE file = open("log.txt", OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(file, "\xFF\xFE", 2, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 4u);
  ASSERT_TRUE(WriteFile(file, "CD", 2, &n, nullptr));
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_EQ(GetFileSize(file, nullptr), 6u);
  EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_CURRENT), 3u);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "BCD");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of file reads nothing and succeeds";
  CloseHandle(file);
  EXPECT_EQ(contents("log.txt"),
            "\xFF\xFE"
            "ABCD");
}

// 64-bit positions travel in two halves; a seek before the start fails with its own error.
TEST_F(FileTest, SetFilePointerUsesBothHalves) {
  HANDLE file = open("big", CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(WriteFile(file, "x", 1, nullptr, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(file, &sizeHigh), 17u);
  EXPECT_EQ(sizeHigh, 1u);
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(file);
}

// An offset of all ones writes at the end of the file, wherever the handle's position is
// and whatever another handle appended meanwhile; the position and the other bytes stay.
TEST_F(FileTest, WriteAtOffsetAllOnesAppends) {
  put("log", "ab");
  HANDLE mine = open("log", OPEN_EXISTING);
  HANDLE other = open("log", OPEN_EXISTING);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED atEnd{};
  atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(mine, "cd", 2, &n, &atEnd));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(atEnd.InternalHigh, 2u);
  ASSERT_TRUE(WriteFile(other, "EF", 2, &n, &atEnd));
  ASSERT_TRUE(WriteFile(mine, "gh", 2, &n, &atEnd));
  EXPECT_EQ(SetFilePointer(mine, 0, nullptr, FILE_CURRENT), 0u) << "the position is not moved";
  ASSERT_TRUE(WriteFile(mine, "A", 1, &n, nullptr));
  CloseHandle(mine);
  CloseHandle(other);
  EXPECT_EQ(contents("log"), "AbcdEFgh");

  HANDLE readOnly = open("log", OPEN_EXISTING, GENERIC_READ);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &n, &atEnd));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(readOnly);
  EXPECT_EQ(contents("log"), "AbcdEFgh");
}

// Only file handles are files: an event must be refused, not written through.
TEST_F(FileTest, FileFunctionsRefuseOtherHandles) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 7;
  char byte = 0;
  EXPECT_FALSE(WriteFile(event, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(event, &byte, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetFilePointer(event, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetFileSize(event, nullptr), INVALID_FILE_SIZE);
  EXPECT_FALSE(FlushFileBuffers(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

// Access rights map to open(2) modes: writing a read-only handle fails with access denied.
TEST_F(FileTest, AccessModesAndFolders) {
  put("ro", "data");
  HANDLE file = open("ro", OPEN_EXISTING, GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(file, "x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(file);
  EXPECT_EQ(CreateFileW(plat::fromUtf8(dir_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a folder is not a file";
  EXPECT_EQ(open("missing/f", CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << "a missing folder is not a missing file";
}

// Backslashes separate folders like slashes do, and names are UTF-8 on disk.
TEST_F(FileTest, BackslashesAndUtf8Names) {
  std::filesystem::create_directory(dir_ + "/sub");
  std::u16string path = plat::fromUtf8(dir_) + u"\\sub\\caf\u00E9.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/sub/caf\xC3\xA9.txt"));
}

}  // namespace
