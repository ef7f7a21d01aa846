// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-sim: the simulated boards from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "kordal/card_lock.h"
#include "kordal_version.h"
#include "sim/control.h"

namespace {

// Shows, resets and dumps simulated boards, or writes an example configuration. main parses one
// subcommand and handles it in turn: example and list return before a board is picked, while reset
// and dump share the board index and go through pick. Exit code 0 means done, 1 a bad board, state
// or output, and 2 a card that could not be locked for a reset.
std::string dotted(uint32_t r) {
  return std::to_string(r >> 24) + "." + std::to_string(r >> 16 & 255) + "." + std::to_string(r >> 8 & 255) +
         "." + std::to_string(r & 255);
}

// Exits 1 when the configuration or a board's state is bad (the simulator has said what on
// standard error), so that a script notices.
int list() {
  auto boards = sim::boards();
  // Kept apart from the board count: a configuration with problems may still yield boards, which
  // are listed before the exit code reports it.
  bool bad = !sim::problems().empty();
  if (boards.empty()) std::cout << (bad ? "no boards\n" : "no boards configured\n");
  for (size_t i = 0; i < boards.size(); ++i) {
    const sim::Board& b = boards[i];
    sim::FirmwareInfo f = b.firmware();
    std::cout << i << ": " << b.id() << (b.family() == sim::Family::Lumora ? "  Lumora" : "  Pellix")
              << (b.edition() == sim::Edition::Flat ? " flat" : " regular") << " edition, slot " << b.slot()
              << "\n";
    // The firmware lines below are for Lumora boards; a Pellix board ends with its first line.
    if (b.family() != sim::Family::Lumora) continue;
    std::cout << "   running: " << (f.running == sim::RunningImage::Application ? "Application" : "Factory")
              << " image, revision " << dotted(f.revision) << ", image id " << f.imageId << "\n"
              << "   application region: "
              << (f.applicationValid ? "valid image, revision " + dotted(f.applicationRevision) +
                                           ", ends at " + std::to_string(f.applicationEnd)
                                     : std::string("no valid image"))
              << "; " << f.applicationErasedBytes << " of 4194304 bytes erased\n";
    // A run cut short leaves the old firmware running on a region it can no longer boot; a
    // region holding another valid revision than the one running starts that one instead.
    if (!f.applicationValid && f.running == sim::RunningImage::Application)
      std::cout << "   at the next reset: Factory image\n";
    else if (f.applicationValid &&
             (f.running != sim::RunningImage::Application || f.applicationRevision != f.revision))
      std::cout << "   at the next reset: Application image, revision " << dotted(f.applicationRevision) << "\n";
  }
  return bad ? 1 : 0;
}

sim::Board pick(size_t index) {
  sim::Board b = sim::board(index);
  // The invalid board is still returned: the message is printed here, and the caller tests isValid
  // again to choose its exit code.
  if (!b.isValid()) std::cerr << "kordal-sim: no board " << index << "\n";
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated frame-grabber boards: state, reset, dump, example configuration"};
  app.set_version_flag("--version", "kordal-sim " KORDAL_VERSION_STRING);
  app.require_subcommand(1);
  app.add_subcommand("list", "list the configured boards and their firmware state");
  // Bound to both reset and dump, and 0 when neither is given a number, so the first board is the
  // default.
  size_t index = 0;
  auto* reset = app.add_subcommand("reset", "put a board back to its configured initial firmware");
  reset->add_option("board", index, "board index (see list)");
  std::string out;
  auto* dump = app.add_subcommand("dump", "write a board's application region to a file");
  dump->add_option("file", out, "output file")->required();
  dump->add_option("--board", index, "board index (see list)");
  std::string examplePath;
  auto* example = app.add_subcommand("example", "write an example configuration");
  example->add_option("file", examplePath, "output file (standard output when absent)");
  // The macro returns from main by itself on a parse error or a help or version request, so the
  // code below runs only with a subcommand chosen.
  CLI11_PARSE(app, argc, argv);

  // Handled first because it needs no board, and so works before any configuration exists.
  if (app.got_subcommand(example)) {
    if (examplePath.empty()) {
      std::cout << sim::exampleConfigJson();
      return 0;
    }
    std::ofstream f(examplePath);
    f << sim::exampleConfigJson();
    return f ? 0 : 1;
  }
  if (app.got_subcommand("list")) return list();
  sim::Board b = pick(index);
  if (!b.isValid()) return 1;
  if (app.got_subcommand(reset)) {
    // Not under a running upgrade: the card is held for the reset as an upgrade holds it.
    using kordal::client::CardLock;
    // Declared in this block so that it lives past both the restore and the save.
    CardLock lock;
    if (CardLock::Status status = lock.acquire(b.devicePath()); status != CardLock::Status::Held) {
      std::cerr << "kordal-sim: board " << index << " (" << b.id() << ") "
                << (status == CardLock::Status::Busy ? "is held by " + lock.holder().text()
                                                     : "cannot be locked: " + lock.error())
                << "\n";
      return 2;
    }
    b.restoreInitialFirmware();
    // The restore changes the board object; the exit code tells whether the resulting state could
    // be saved.
    return b.saveState() ? 0 : 1;
  }
  // Only dump is left here. Offset and length are both 0x400000, that is 4194304 bytes, the region
  // size that list prints.
  auto bytes = b.readFlash(0x400000, 0x400000);
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return f ? 0 : 1;
}
