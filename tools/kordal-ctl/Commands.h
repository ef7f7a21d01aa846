// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl option families; each adds its subcommands to the application.
#pragma once

#include <CLI/CLI.hpp>

namespace ctl {

struct Options {
  uint32_t board = 0;
};

void addListInfo(CLI::App& app, const Options& options);
void addCapture(CLI::App& app, const Options& options);
void addControls(CLI::App& app, const Options& options);
void addCrop(CLI::App& app, const Options& options);
void addLog(CLI::App& app);

}  // namespace ctl
