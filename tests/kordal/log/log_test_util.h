// Helpers of the log tests: scratch folders, UTF-16 log files and child processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace logtest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // The folder as the log takes it: with a trailing separator.
  std::u16string withSeparator() const;

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_;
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

std::string readBytes(const std::filesystem::path& file);
// The file's UTF-16LE content after the mark, split at CR LF; `rest` gets a trailing part
// without line end.
std::vector<std::u16string> readLines(const std::filesystem::path& file, std::u16string* rest = nullptr);
std::string utf8(const std::u16string& text);

// Runs `program` with `args` and extra environment entries ("NAME=value"); waits for it
// unless `wait` is false, then returns its process id (the exit status is in `status`).
int runProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::filesystem::path& workDir, bool wait,
               int* status = nullptr, const std::filesystem::path& stdoutFile = {});
int waitProcess(int pid);

}  // namespace logtest
