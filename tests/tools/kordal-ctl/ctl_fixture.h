// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs kordal-ctl in a folder of its own, with its own simulated boards, registry file and
// runtime folders, so nothing of the user's or of other tests is read or written.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct CtlResult {
  int status = -1;
  std::string out, err;
};

class CtlTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '-';
    dir_ = std::filesystem::path(testing::TempDir()) / ("kordal-ctl-" + name);
    std::filesystem::remove_all(dir_);
    for (const char* sub : {"run", "home", "state", "config", "simstate"})
      std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    boards(R"({"family":"lumora","slot":1})");
    writeFile(dir_ / "stderr.txt", "");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The simulated boards: a comma-separated list of board objects.
  void boards(const std::string& list) { writeFile(dir_ / "boards.json", R"({"boards":[)" + list + "]}"); }

  // `args` after kordal-ctl; `prefix` runs before it in the same shell (limits, traps).
  CtlResult ctl(const std::string& args, const std::string& prefix = "") {
    const std::string env =
        "KORDAL_SIM_CONFIG=" + path("boards.json") + " KORDAL_SIM_STATE_DIR=" + path("simstate") +
        " KORDAL_USER_REG=" + path("user.reg") + " XDG_RUNTIME_DIR=" + path("run") + " HOME=" + path("home") +
        " XDG_CONFIG_HOME=" + path("config") + " XDG_STATE_HOME=" + path("state") + " KORDAL_DEBUG_OUTPUT=";
    const std::string command = "cd " + dir_.string() + " && " + prefix + (prefix.empty() ? "" : "; ") +
                                "exec env " + env + " " + KORDAL_CTL + " " + args + " 2>" +
                                path("stderr.txt") + " </dev/null";
    CtlResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readFile(dir_ / "stderr.txt");
    return result;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};
