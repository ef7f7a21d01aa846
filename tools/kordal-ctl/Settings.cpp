// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Settings.h"

#include <charconv>
#include <cstdio>

namespace ctl {
namespace {

// Turns the --input, --set and --autocrop texts into board calls. CLI11 fills a BoardSettings
// through addSettingOptions; applySettings then parses and checks the texts, sends them to the
// board and returns the configuration to prepare. printCaptureSettings comes after the prepare and
// relies on the texts having passed applySettings.
template <class T>
bool parseNumber(std::string_view text, T& value) {
  // from_chars stops at the first character it can't use, so "12x" parses as 12 with the end short
  // of the text and is refused. A leading space or plus sign is refused too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

}  // namespace

void addSettingOptions(CLI::App& command, BoardSettings& settings) {
  command.add_option("--input", settings.input,
                     "select the input first: [SIGNAL/]CHANNEL (signal type 0 if not given)");
  command.add_option("--set", settings.sets,
                     "set a control, NAME=VALUE (repeatable): " + std::string(controlNames()));
  command.add_flag("--autocrop", settings.autocrop, "crop the window to the picture's black borders first");
  command.add_flag("--aspect", settings.crop.aspect, "with --autocrop: widen toward 4:3");
  command
      .add_option("--threshold", settings.crop.threshold, "with --autocrop: luminance a lit pixel exceeds")
      ->capture_default_str();
}

CameraConfig applySettings(const Board& board, const BoardSettings& settings) {
  // Everything is read before anything reaches the board.
  const std::string_view input = settings.input;
  // "1/2" gives signal 1 and channel 2; "2" has no slash, so signal stays 0 and the whole text is
  // the channel.
  const size_t slash = input.find('/');
  int64_t signal = 0;
  int64_t channel = 0;
  if (!input.empty() &&
      ((slash != std::string_view::npos && !parseNumber(input.substr(0, slash), signal)) ||
       !parseNumber(slash == std::string_view::npos ? input : input.substr(slash + 1), channel)))
    throw Failure{"bad --input '" + settings.input + "': expected [SIGNAL/]CHANNEL, e.g. 2 or 1/2"};
  struct Set {
    std::string name;
    KORDAL_Control control;
    int64_t value;
  };
  std::vector<Set> sets;
  for (const std::string& set : settings.sets) {
    const size_t equals = set.find('=');
    int64_t value = 0;
    if (equals == std::string::npos || !parseNumber(std::string_view(set).substr(equals + 1), value))
      throw Failure{"bad --set '" + set + "': expected NAME=VALUE, e.g. brightness=200"};
    const KORDAL_Control control = controlNamed(set.substr(0, equals));
    // Checked while still collecting, so a bad second --set stops the run before the first one has
    // changed the board.
    kordal::client::checkRange(control, value);
    sets.push_back(Set{set.substr(0, equals), control, value});
  }
  if (!input.empty()) {
    board.client().setInput(signal, channel);
    std::printf("input %s/%lld\n", kordal::client::signalTypeName(int32_t(signal)).c_str(),
                static_cast<long long>(channel));
  }
  // Sent in the order given: with the same name twice, the later value stands. The number printed
  // is the one setControl returns, not the one asked for.
  for (const Set& set : sets) {
    std::printf("%s=%d\n", set.name.c_str(), board.client().setControl(set.control, set.value));
  }
  // The controls and the input are kept in the board's configuration; the crop is added to it.
  CameraConfig config = board.config();
  // Last, so that the crop is worked out with the chosen input and controls already in place.
  if (settings.autocrop) cropWindow(board, config, settings.crop);
  return config;
}

void printCaptureSettings(const Board& board, const BoardSettings& settings, const CameraConfig& prepared) {
  const CameraConfig now = board.config();
  std::string line = "capturing: input " + kordal::client::signalTypeName(now.signalType) + "/" +
                     std::to_string(now.inputChannel);
  for (const std::string& set : settings.sets) {
    // The text up to the equals sign, as applySettings cut it. A name given twice is listed twice,
    // both times with the value the board holds now.
    const std::string name = set.substr(0, set.find('='));
    line += ", " + name + "=" + std::to_string(board.client().control(controlNamed(name)));
  }
  // The input above is read from the board, the window from the prepared configuration; a non-zero
  // videoFrequency picks the NTSC window and the 60 Hz label.
  const bool ntsc = prepared.videoFrequency != 0;
  const SnapData& w = ntsc ? prepared.snapDataNTSC : prepared.snapDataPAL;
  std::printf("%s, %s window xOffset=%u xActive=%u yOffset=%d yActive=%u\n", line.c_str(),
              ntsc ? "60 Hz" : "50 Hz", w.xOffset, w.xActive, w.yOffset, w.yActive);
}

}  // namespace ctl
