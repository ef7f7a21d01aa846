// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

// Starts child processes and turns their end into one integer, with helpers for the environment
// and whole files. runProcess edits a copy of environ, so its extra entries reach the child alone,
// while ScopedEnv changes this process's own environment, which later children inherit. A caller
// that does not wait passes the returned id to waitProcess.
extern char** environ;

namespace kordal::test {

// Keeps the name as a pointer, so it must outlive the object. The old value is copied, since
// setenv may invalidate what getenv returned.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_);
}

int runProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::filesystem::path& workDir, bool wait,
               int* status, const std::filesystem::path& stdoutFile, bool errorsToo) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& extra : environment) {
    // Keeps the '=', so replacing PATH= leaves PATHEXT= alone.
    std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Taken once env is complete, because growing it could move the strings.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so a relative stdoutFile or program path is resolved in
  // workDir.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  if (!stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errorsToo) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  if (wait) {
    int code = waitProcess(pid);
    if (status != nullptr) *status = code;
  }
  return pid;
}

int waitProcess(int pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  // Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kordal::test
