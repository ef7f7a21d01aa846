// SPDX-License-Identifier: LGPL-2.1-or-later
// Child processes, environment variables and whole files for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kordal::test {

// Sets an environment variable for the life of the object, then puts the old value (or its
// absence) back.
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

// Runs `program` with `args` and extra environment entries ("NAME=value", replacing the
// inherited ones of that name) in `workDir`; waits for it unless `wait` is false, then returns
// its process id (-1 when it did not start; the exit status is in `status`, 128 + the signal
// when a signal ended it). Standard output goes to `stdoutFile` when one is given, and the
// error output with it when `errorsToo`.
int runProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::filesystem::path& workDir, bool wait,
               int* status = nullptr, const std::filesystem::path& stdoutFile = {}, bool errorsToo = false);
// Waits for a child of runProcess; its exit status as above, -1 when it is no child.
int waitProcess(int pid);

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace kordal::test
