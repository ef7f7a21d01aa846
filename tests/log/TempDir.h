// Helpers of the log tests: scratch folders, UTF-16 log files and child processes.
#pragma once

#include <filesystem>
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
