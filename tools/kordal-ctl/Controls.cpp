// SPDX-License-Identifier: LGPL-2.1-or-later
// get, set and input: the decoder's picture controls and input selection.
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>

#include "Board.h"
#include "Commands.h"
#include "Settings.h"

namespace ctl {

namespace kc = kordal::client;

// Callers get a valid control or a Failure that lists the known names, so none of them has to test
// for a miss.
KORDAL_Control controlNamed(const std::string& name) {
  const auto control = kc::controlNamed(name);
  if (!control) throw Failure{"unknown control '" + name + "' (known: " + controlNames() + ")"};
  return *control;
}

std::string controlNames() {
  return kc::controlNames();
}

namespace {

void get(const Options& o, const std::string& name) {
  // An empty name, which is what addControls() leaves when the argument is absent, selects every
  // control. The name is resolved before the board is opened, so a misspelt one fails without
  // touching the hardware.
  const std::optional<KORDAL_Control> only =
      name.empty() ? std::nullopt : std::optional<KORDAL_Control>(controlNamed(name));
  Board b(o.board);
  for (const KORDAL_ControlInfo& c : kc::controls()) {
    if (only && c.control != *only) continue;
    std::printf("%s=%d\n", c.name, b.client().control(KORDAL_Control(c.control)));
  }
}

void set(const Options& o, const std::string& name, const std::string& text) {
  const KORDAL_Control id = controlNamed(name);
  int64_t value = 0;
  // from_chars() stops at the first character it cannot use, so the end pointer must have reached
  // the end of the text: "12x" stops at the x and is refused, and so are "1.5" and "+5". A number
  // too large for 64 bits is reported through error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    const KORDAL_ControlInfo& c = kc::controlInfo(id);
    throw Failure{"bad value '" + text + "' for " + c.name + ": give a whole number from " +
                  std::to_string(c.minimum) + " to " + std::to_string(c.maximum)};
  }
  kc::checkRange(id, value);  // before the board is opened: a refused value touches nothing
  Board b(o.board);
  // Prints what setControl() returns rather than the number typed.
  std::printf("%s=%d\n", kc::controlInfo(id).name, b.client().setControl(id, value));
}

void input(const Options& o, int64_t signal, int64_t channel) {
  Board b(o.board);
  // The input is switched before the status is read, so the standard and signal printed belong to
  // the new input. The call gets the full 64-bit numbers; signal is narrowed only afterwards, to
  // look up its name.
  b.client().setInput(signal, channel);
  int32_t standard = 0, frequency = 0, present = 0;
  check(KORDAL_GetVideoStatus(b.handle(), &standard, &frequency, &present), "reading the video status");
  std::printf("input %s/%lld: standard %s, %s, signal %s\n", kc::signalTypeName(int32_t(signal)).c_str(),
              static_cast<long long>(channel), kc::standardName(standard).c_str(),
              frequency ? "60 Hz" : "50 Hz", present ? "present" : "none");
}

}  // namespace

// The options write into the shared strings and integers during parsing, and the callbacks read
// them after that. Holding them by shared_ptr keeps them alive once this function has returned.
void addControls(CLI::App& app, const Options& options) {
  auto name = std::make_shared<std::string>();
  CLI::App* getCmd = app.add_subcommand("get", "print the picture controls (or one of them)");
  // Not marked required, unlike the arguments of set and input: leaving it out is how all controls
  // are printed.
  getCmd->add_option("control", *name, controlNames());
  getCmd->callback([&options, name] { get(options, *name); });

  auto setName = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  CLI::App* setCmd = app.add_subcommand(
      "set",
      "set one picture control and print the value taken (for this run only: snap/grab --set keep it for "
      "their capture)");
  setCmd->add_option("control", *setName, "control name")->required();
  setCmd->add_option("value", *value, "new value")->required();
  setCmd->callback([&options, setName, value] { set(options, *setName, *value); });

  auto signal = std::make_shared<int64_t>(0);
  auto channel = std::make_shared<int64_t>(0);
  CLI::App* inputCmd =
      app.add_subcommand("input",
                         "select the input and print the detected standard and signal (for this run only: "
                         "snap/grab --input capture from it)");
  inputCmd->add_option("signal", *signal, "signal type: 0 composite, 1 S-Video")->required();
  inputCmd->add_option("channel", *channel, "input connector, 0 to 3")->required();
  inputCmd->callback([&options, signal, channel] { input(options, *signal, *channel); });
}

}  // namespace ctl
