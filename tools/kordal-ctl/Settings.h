// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl: video-input settings given to a capture command, applied in the same run.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Board.h"

namespace ctl {

// Every run opens the board afresh with the default configuration, so settings last only as
// long as the command that applies them.
inline constexpr const char* kSettingsLastOneRun =
    "Settings (set, input, autocrop --apply) last only while that command runs: every run opens the board "
    "afresh with the default configuration. To capture with them, give them to snap or grab: "
    "--set NAME=VALUE, --input [SIGNAL/]CHANNEL, --autocrop.";

struct CropSettings {
  bool aspect = false;
  uint32_t threshold = 32;
};

struct BoardSettings {
  std::string input;              // "[SIGNAL/]CHANNEL", empty: leave the input
  std::vector<std::string> sets;  // "NAME=VALUE"
  bool autocrop = false;
  CropSettings crop;
};

void addSettingOptions(CLI::App& command, BoardSettings& settings);

// Applies the input, then the controls, then the cropped window, printing each; returns the
// configuration to prepare the capture with.
CameraConfig applySettings(const Board& board, const BoardSettings& settings);

// After the prepare: the input, the controls given with --set as the decoder now holds them,
// and the window the board took, in one line.
void printCaptureSettings(const Board& board, const BoardSettings& settings, const CameraConfig& prepared);

// The control of that name; a Failure for an unknown one.
KORDAL_Control controlNamed(const std::string& name);
std::string controlNames();

// The window AutoCrop proposes, stored into `config` under the standard it found: `config`'s
// videoFrequency becomes the detected one. Prints the window.
void cropWindow(const Board& board, CameraConfig& config, const CropSettings& crop);

}  // namespace ctl
