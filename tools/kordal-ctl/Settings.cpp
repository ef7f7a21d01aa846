/*
 * Turns the command-line settings into a board state and a configuration ready for capture. The
 * option texts are stored as typed and interpreted only in applySettings, which then selects the
 * input, sets the controls and crops, in that order. The resulting configuration goes back to the
 * caller, and printCaptureSettings later reports it together with values read back from the board.
 */
#include "Settings.h"

#include <charconv>
#include <cstdio>

namespace ctl {
namespace {

// The whole text must be one number in range for T. "12x" stops early at the x, and an empty text,
// a leading space or a plus sign is refused, as is "-1" for an unsigned T.
template <class T>
bool parseNumber(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// The options write straight into settings, which must therefore live until the command line has
// been parsed.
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
  const size_t slash = input.find('/');
  int32_t signal = 0;
  uint32_t channel = 0;
  // "1/2" gives signal 1 and channel 2, while "2" leaves the signal at 0. With a slash both sides
  // must be numbers, so "/2" and "1/" are refused.
  if (!input.empty() &&
      ((slash != std::string_view::npos && !parseNumber(input.substr(0, slash), signal)) ||
       !parseNumber(slash == std::string_view::npos ? input : input.substr(slash + 1), channel)))
    throw Failure{"bad --input '" + settings.input + "': expected [SIGNAL/]CHANNEL, e.g. 2 or 1/2"};
  struct Set {
    std::string name;
    KORDAL_Control control;
    int32_t value;
  };
  std::vector<Set> sets;
  for (const std::string& set : settings.sets) {
    const size_t equals = set.find('=');
    int32_t value = 0;
    // The missing '=' must be tested first: npos + 1 wraps to 0, and a bare "200" would then be
    // parsed as a value.
    if (equals == std::string::npos || !parseNumber(std::string_view(set).substr(equals + 1), value))
      throw Failure{"bad --set '" + set + "': expected NAME=VALUE, e.g. brightness=200"};
    sets.push_back(Set{set.substr(0, equals), controlNamed(set.substr(0, equals)), value});
  }
  if (!input.empty()) {
    check(KORDAL_SetInputChannel(board.handle(), signal, channel), "selecting the input");
    std::printf("input %d/%u\n", signal, channel);
  }
  // Controls are set in the order given, so when a name is repeated the last value stands.
  for (const Set& set : sets) {
    int32_t applied = 0;
    check(KORDAL_SetControl(board.handle(), set.control, set.value, &applied), "setting " + set.name);
    std::printf("%s=%d\n", set.name.c_str(), applied);
  }
  // The controls and the input are kept in the board's configuration; the crop is added to it.
  CameraConfig config = board.config();
  // Cropping comes last because it measures the live picture, which depends on the input and
  // controls set above.
  if (settings.autocrop) cropWindow(board, config, settings.crop);
  return config;
}

// Input and controls are read from the board as they stand now, but the window comes from
// prepared, because the crop was made in that copy.
void printCaptureSettings(const Board& board, const BoardSettings& settings, const CameraConfig& prepared) {
  const CameraConfig now = board.config();
  std::string line =
      "capturing: input " + std::to_string(now.signalType) + "/" + std::to_string(now.inputChannel);
  for (const std::string& set : settings.sets) {
    // The text before '=' was already accepted by applySettings; only the name is used here, since
    // the board's own value is what gets printed.
    const std::string name = set.substr(0, set.find('='));
    int32_t value = 0;
    check(KORDAL_GetControl(board.handle(), controlNamed(name), &value), "reading " + name);
    line += ", " + name + "=" + std::to_string(value);
  }
  const bool ntsc = prepared.videoFrequency != 0;
  const SnapData& w = ntsc ? prepared.snapDataNTSC : prepared.snapDataPAL;
  std::printf("%s, %s window xOffset=%u xActive=%u yOffset=%d yActive=%u\n", line.c_str(),
              ntsc ? "60 Hz" : "50 Hz", w.xOffset, w.xActive, w.yOffset, w.yActive);
}

}  // namespace ctl
