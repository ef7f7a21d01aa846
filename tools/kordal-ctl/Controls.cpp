// get, set and input: the decoder's picture controls and input selection.
#include <cstdio>
#include <map>
#include <memory>

#include "Board.h"
#include "Commands.h"
#include "Settings.h"

namespace ctl {
namespace {

// The map keeps its keys sorted, so a plain "get" prints alphabetically, with brightness first and
// saturation last, not in the order written here. It is a function-local static, built on the
// first call and shared by the lookups after that.
const std::map<std::string, KORDAL_Control>& controls() {
  static const std::map<std::string, KORDAL_Control> m = {{"brightness", KORDAL_CONTROL_BRIGHTNESS},
                                                          {"contrast", KORDAL_CONTROL_CONTRAST},
                                                          {"saturation", KORDAL_CONTROL_SATURATION},
                                                          {"hue", KORDAL_CONTROL_HUE},
                                                          {"color-killer", KORDAL_CONTROL_COLOR_KILLER},
                                                          {"gain-type", KORDAL_CONTROL_GAIN_TYPE},
                                                          {"gain", KORDAL_CONTROL_GAIN_VALUE}};
  return m;
}

}  // namespace

// Turns a typed name into the SDK's id for get and set here and for the --set handling in
// Settings.cpp. The match is exact and case-sensitive, so "Hue" is refused with the list of known
// names.
KORDAL_Control controlNamed(const std::string& name) {
  const auto it = controls().find(name);
  if (it == controls().end()) throw Failure{"unknown control '" + name + "' (known: " + controlNames() + ")"};
  return it->second;
}

// A hand-written copy of the keys in controls(), used in help and error texts. Nothing ties the
// two together, so a control added to the map has to be added here as well.
const char* controlNames() {
  return "brightness, contrast, saturation, hue, color-killer, gain-type, gain";
}

namespace {

// An empty name stands for every control. The map is walked in both cases, and a given name merely
// filters the walk down to one entry.
void get(const Options& o, const std::string& name) {
  Board b(o.board);
  for (const auto& [n, id] : controls()) {
    if (!name.empty() && n != name) continue;
    int32_t value = 0;
    check(KORDAL_GetControl(b.handle(), id, &value), "reading " + n);
    std::printf("%s=%d\n", n.c_str(), value);
  }
  // An unknown name matches nothing in the loop and prints nothing. This lookup is made only for
  // the exception it raises in that case; its result is dropped.
  if (!name.empty()) controlNamed(name);
}

// The name is resolved before the board is opened, so a misspelt control fails without touching
// the hardware. The printed number is the one the SDK hands back in applied, which may differ from
// the one requested.
void set(const Options& o, const std::string& name, int32_t value) {
  const KORDAL_Control id = controlNamed(name);
  Board b(o.board);
  int32_t applied = 0;
  check(KORDAL_SetControl(b.handle(), id, value, &applied), "setting " + name);
  std::printf("%s=%d\n", name.c_str(), applied);
}

// The input is switched first, so the status read afterwards belongs to the new input and not to
// the one selected before.
void input(const Options& o, int32_t signal, uint32_t channel) {
  Board b(o.board);
  check(KORDAL_SetInputChannel(b.handle(), signal, channel), "selecting the input");
  int32_t standard = 0, frequency = 0, present = 0;
  check(KORDAL_GetVideoStatus(b.handle(), &standard, &frequency, &present), "reading the video status");
  std::printf("input %d/%u: standard %d, %s, signal %s\n", signal, channel, standard,
              frequency ? "60 Hz" : "50 Hz", present ? "present" : "none");
}

}  // namespace

// CLI11 writes the parsed text through references after this function has returned. The values
// therefore live in shared pointers that the callbacks copy and so keep alive. options is captured
// by reference and must outlive the parse, and it is read only when a callback runs.
void addControls(CLI::App& app, const Options& options) {
  auto name = std::make_shared<std::string>();
  CLI::App* getCmd = app.add_subcommand("get", "print the picture controls (or one of them)");
  getCmd->add_option("control", *name, controlNames());
  getCmd->callback([&options, name] { get(options, *name); });

  auto setName = std::make_shared<std::string>();
  auto value = std::make_shared<int32_t>(0);
  CLI::App* setCmd = app.add_subcommand(
      "set",
      "set one picture control and print the value taken (for this run only: snap/grab --set keep it for "
      "their capture)");
  setCmd->add_option("control", *setName, "control name")->required();
  setCmd->add_option("value", *value, "new value")->required();
  setCmd->callback([&options, setName, value] { set(options, *setName, *value); });

  auto signal = std::make_shared<int32_t>(0);
  auto channel = std::make_shared<uint32_t>(0);
  CLI::App* inputCmd =
      app.add_subcommand("input",
                         "select the input and print the detected standard and signal (for this run only: "
                         "snap/grab --input capture from it)");
  inputCmd->add_option("signal", *signal, "signal type")->required();
  inputCmd->add_option("channel", *channel, "input connector")->required();
  inputCmd->callback([&options, signal, channel] { input(options, *signal, *channel); });
}

}  // namespace ctl
