// SPDX-License-Identifier: LGPL-2.1-or-later
// Registry functions: keys, value queries and their size rules, writing back to the store.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/text.h"
#include "test_registry_fixture.h"

namespace {

const std::string kStore =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]\n"
    "\"FileOutDetail\"=dword:00000005\n"
    "\"LogDir\"=\"/tmp/logs/\"\n";

DWORD queryDword(HKEY key, const char16_t* name, LONG* error = nullptr) {
  DWORD value = 0, size = sizeof value, type = 0;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (error) *error = result;
  return value;
}

// Missing file and missing key both answer ERROR_FILE_NOT_FOUND; the log then stays off.
TEST_F(RegistryTest, MissingStoreOrKeyIsFileNotFound) {
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kLogKey, 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
  writeFile(userFile_, kStore);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvik\\Missing", 0, KEY_READ, &key),
            LONG(ERROR_FILE_NOT_FOUND));
}

// Fault: a FIFO at the store's path hung every program before main, a link to a device grew
// without end. Such a store reads as empty, said once in the debugger output; a regular file
// put in its place is read again.
TEST_F(RegistryTest, OnlyBoundedRegularFilesAreRead) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
      {"oversized",
       [](const std::string& p) { writeFile(p, kStore + "; " + std::string(1 << 20, 'x') + "\n"); },
       "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(userFile_);
    const size_t before = readFile(debugFile_).size();
    c.make(userFile_);
    for (int i = 0; i < 2; ++i) {
      HKEY key = reinterpret_cast<HKEY>(1);
      EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kLogKey, 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
    }
    const std::string debug = readFile(debugFile_).substr(before);
    const size_t first = debug.find(c.reason);
    EXPECT_NE(first, std::string::npos) << debug;
    EXPECT_EQ(debug.find(c.reason, first + 1), std::string::npos) << "reported more than once: " << debug;
    EXPECT_NE(debug.find(userFile_), std::string::npos) << debug;
  }
  std::filesystem::remove(userFile_);
  writeFile(userFile_, kStore);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kLogKey, 0, KEY_READ, &key), 0);
  EXPECT_EQ(queryDword(key, u"FileOutDetail"), 5u);
  RegCloseKey(key);
}

// Parents of a listed key exist, and a subkey opens relative to its parent handle; a
// trailing backslash (as in the machine-wide key name) is accepted.
TEST_F(RegistryTest, OpensParentsAndRelativeSubkeys) {
  writeFile(userFile_, kStore);
  HKEY user = nullptr, sorvik = nullptr, log = nullptr;
  ASSERT_EQ(RegOpenCurrentUser(KEY_READ, &user), 0);
  ASSERT_EQ(RegOpenKeyExW(user, u"SOFTWARE\\Sorvik\\", 0, KEY_READ, &sorvik), 0);
  ASSERT_EQ(RegOpenKeyExW(sorvik, u"kordal\\sdk\\log", 0, KEY_READ, &log), 0);
  EXPECT_EQ(queryDword(log, u"FileOutDetail"), 5u);
  HKEY partial = nullptr;
  EXPECT_EQ(RegOpenKeyExW(user, u"Software\\Sorv", 0, KEY_READ, &partial), LONG(ERROR_FILE_NOT_FOUND))
      << "a name prefix is not a parent key";
  for (HKEY key : {log, sorvik, user}) EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegCloseKey(log), LONG(ERROR_INVALID_HANDLE)) << "closed twice";
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0);
}

// The size protocol: null data asks for the size, a short buffer gets ERROR_MORE_DATA with the
// size, and the type always comes back so a caller can refuse a wrong one.
TEST_F(RegistryTest, QueryReportsTypeAndSize) {
  writeFile(userFile_, kStore);
  HKEY key = openUser(kLogKey, KEY_READ);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"LogDir", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 22u) << "10 characters and the terminator, in bytes";
  BYTE small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"LogDir", nullptr, &type, small, &size), LONG(ERROR_MORE_DATA));
  EXPECT_EQ(size, 22u);
  // The log reads a text value into a 4-byte number buffer and must learn the type.
  LONG error = 0;
  queryDword(key, u"LogDir", &error);
  EXPECT_EQ(error, LONG(ERROR_MORE_DATA));
  DWORD detail = 0;
  size = sizeof detail;
  ASSERT_EQ(RegQueryValueExW(key, u"FileOutDetail", nullptr, &type, reinterpret_cast<BYTE*>(&detail), &size),
            0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExW(key, u"Absent", nullptr, &type, nullptr, &size), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegQueryValueExW(key, u"LogDir", nullptr, &type, small, nullptr), LONG(ERROR_INVALID_PARAMETER));
  RegCloseKey(key);
}

// A test (or a user) may rewrite the file between calls: the next call must see it.
TEST_F(RegistryTest, RereadsTheFileWhenItChanges) {
  writeFile(userFile_, kStore);
  HKEY key = openUser(kLogKey, KEY_READ);
  EXPECT_EQ(queryDword(key, u"FileOutDetail"), 5u);
  std::string changed = kStore;
  changed.replace(changed.find("00000005"), 8, "00000003");
  writeFile(userFile_ + ".new", changed);
  std::rename((userFile_ + ".new").c_str(), userFile_.c_str());
  EXPECT_EQ(queryDword(key, u"FileOutDetail"), 3u);
  RegCloseKey(key);
}

// Writes must land in the file (private to the user) and read back in a new process's view.
TEST_F(RegistryTest, SetValueSavesTheStore) {
  writeFile(userFile_, kStore);
  HKEY key = openUser(kLogKey);
  DWORD three = 3;
  ASSERT_EQ(RegSetValueExW(key, u"IdeOutDetail", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4), 0);
  std::u16string dir = u"C:\\with \"quotes\"";
  ASSERT_EQ(RegSetValueExW(key, u"LogDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                           DWORD((dir.size() + 1) * 2)),
            0);
  RegCloseKey(key);
  struct stat st;
  ASSERT_EQ(stat(userFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string saved = readFile(userFile_);
  EXPECT_NE(saved.find("\"IdeOutDetail\"=dword:00000003"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"LogDir\"=\"C:\\\\with \\\"quotes\\\"\""), std::string::npos) << saved;

  // Reading the saved file afresh (a rewrite forces it) gives the same values back.
  writeFile(userFile_, saved);
  key = openUser(kLogKey, KEY_READ);
  EXPECT_EQ(queryDword(key, u"IdeOutDetail"), 3u);
  EXPECT_EQ(queryDword(key, u"FileOutDetail"), 5u);
  char16_t text[32] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key, u"logdir", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_EQ(std::u16string(text), dir);
  RegCloseKey(key);
}

// RegCreateKeyExW makes a store from nothing, with its folder; a second create only opens.
TEST_F(RegistryTest, CreateKeyMakesStoreAndReportsDisposition) {
  userFile_ = dir_ + "/sub/folder/user.reg";
  setenv("KORDAL_USER_REG", userFile_.c_str(), 1);
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kLogKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
      0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\SORVIK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            0);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY) << "the parent of a created key exists";
  RegCloseKey(key);
  EXPECT_NE(readFile(userFile_).find("[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]"),
            std::string::npos);
}

TEST_F(RegistryTest, DeleteValueRemovesItFromTheFile) {
  writeFile(userFile_, kStore);
  HKEY key = openUser(kLogKey);
  ASSERT_EQ(RegDeleteValueW(key, u"LogDir"), 0);
  EXPECT_EQ(RegDeleteValueW(key, u"LogDir"), LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
  EXPECT_EQ(readFile(userFile_).find("LogDir"), std::string::npos);
}

// Access rights of the handle are kept: a read-only key cannot write, a write-only one cannot read.
TEST_F(RegistryTest, HandleAccessIsEnforced) {
  writeFile(userFile_, kStore);
  HKEY reader = openUser(kLogKey, KEY_READ);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(reader, u"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            LONG(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteValueW(reader, u"LogDir"), LONG(ERROR_ACCESS_DENIED));
  HKEY writer = openUser(kLogKey, KEY_SET_VALUE);
  LONG error = 0;
  queryDword(writer, u"FileOutDetail", &error);
  EXPECT_EQ(error, LONG(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegSetValueExW(writer, u"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 2),
            LONG(ERROR_INVALID_PARAMETER))
      << "a number must be 4 bytes";
  RegCloseKey(reader);
  RegCloseKey(writer);
}

// The machine-wide store is a separate file ("OldFields" lives there); a bad handle is refused.
TEST_F(RegistryTest, MachineStoreAndBadHandles) {
  writeFile(systemFile_, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvik\\KORDAL]\n\"OldFields\"=dword:1\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Sorvik\\KORDAL\\", 0, KEY_READ, &key), 0);
  EXPECT_EQ(queryDword(key, u"OldFields"), 1u);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Sorvik\\KORDAL", 0, KEY_READ, &key),
            LONG(ERROR_FILE_NOT_FOUND));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LONG error = 0;
  queryDword(static_cast<HKEY>(event), u"OldFields", &error);
  EXPECT_EQ(error, LONG(ERROR_INVALID_HANDLE)) << "an event is not a key";
  EXPECT_EQ(RegCloseKey(static_cast<HKEY>(event)), LONG(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

}  // namespace

namespace {

// Without KORDAL_USER_REG the store is $XDG_CONFIG_HOME/sorvik/user.reg.
TEST_F(RegistryTest, UserStoreDefaultsToTheConfigFolder) {
  unsetenv("KORDAL_USER_REG");
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  std::filesystem::create_directories(dir_ + "/sorvik");
  writeFile(dir_ + "/sorvik/user.reg", kStore);
  HKEY key = openUser(kLogKey, KEY_READ);
  EXPECT_EQ(queryDword(key, u"FileOutDetail"), 5u);
  RegCloseKey(key);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

namespace {

// The store file as `text` (UTF-8) would be saved with `mark` and, when `utf16`, as UTF-16LE.
std::string encoded(const std::string& text, const std::string& mark, bool utf16) {
  if (!utf16) return mark + text;
  std::string bytes = mark;
  for (char16_t c : plat::fromUtf8(text)) bytes += char(c & 0xFF), bytes += char(c >> 8);
  return bytes;
}

std::string storeText(const char* end, const char* detail) {
  return std::string("Windows Registry Editor Version 5.00") + end + end +
         "[HKEY_CURRENT_USER\\Software\\Other]" + end + "\"Keep\"=\"\xC3\xA9t\xC3\xA9\"" + end + end +
         "[HKEY_CURRENT_USER\\Software\\Sorvik\\KORDAL\\SDK\\Log]" + end +
         "\"FileOutDetail\"=dword:" + detail + end;
}

// A rewrite keeps the file's encoding, its byte-order mark, its line ends and its other keys, so
// whatever wrote the file can still read it.
TEST_F(RegistryTest, RewriteKeepsEncodingLineEndsAndOtherKeys) {
  const struct {
    const char* name;
    std::string mark;
    bool utf16;
    const char* end;
  } cases[] = {{"UTF-16LE with mark, CRLF", "\xFF\xFE", true, "\r\n"},
               {"UTF-8 with mark, CRLF", "\xEF\xBB\xBF", false, "\r\n"},
               {"UTF-8, LF", "", false, "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(userFile_);
    writeFile(userFile_, encoded(storeText(c.end, "00000005"), c.mark, c.utf16));
    HKEY key = openUser(kLogKey);
    DWORD zero = 0;
    ASSERT_EQ(RegSetValueExW(key, u"FileOutDetail", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              0);
    RegCloseKey(key);
    EXPECT_EQ(readFile(userFile_), encoded(storeText(c.end, "00000000"), c.mark, c.utf16));
  }
}

// A file with a damaged line is not rewritten, since the skipped line would be lost; the
// refused change does not linger in memory either.
TEST_F(RegistryTest, DamagedFileIsNotRewritten) {
  const std::string damaged = kStore + "\"Broken\"=dword:nothex\n";
  writeFile(userFile_, damaged);
  HKEY key = openUser(kLogKey);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, u"FileOutDetail", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            LONG(ERROR_BADDB));
  EXPECT_EQ(RegDeleteValueW(key, u"LogDir"), LONG(ERROR_BADDB));
  EXPECT_EQ(queryDword(key, u"FileOutDetail"), 5u);
  RegCloseKey(key);
  EXPECT_EQ(readFile(userFile_), damaged);
}

}  // namespace
