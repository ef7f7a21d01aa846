#include "log_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/debug_output.h"
#include "platform/text.h"

extern char** environ;

namespace logtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kordal-log-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::u16string TempDir::withSeparator() const {
  return plat::fromUtf8(path_.string() + "/");
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_);
}

PrivateRuntime::PrivateRuntime() : env_("XDG_RUNTIME_DIR", folder_.path().string()) {
  std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all);
}

DebugCapture::DebugCapture() {
  env_.emplace("KORDAL_DEBUG_OUTPUT", (folder_.path() / "debug.txt").string());
  plat::rereadDebugOutputTarget();
}

DebugCapture::~DebugCapture() {
  env_.reset();
  plat::rereadDebugOutputTarget();
}

std::string DebugCapture::text() const {
  return readBytes(folder_.path() / "debug.txt");
}

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::u16string> readLines(const std::filesystem::path& file, std::u16string* rest) {
  std::string bytes = readBytes(file);
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (rest != nullptr) *rest = text.substr(start);
  return lines;
}

std::string utf8(const std::u16string& text) {
  return plat::toUtf8(text);
}

int runProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::filesystem::path& workDir, bool wait,
               int* status, const std::filesystem::path& stdoutFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& extra : environment) {
    std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  if (!stdoutFile.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace logtest
