// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-ctl: board listing, capture and video-input control from a terminal.
#include <iostream>

#include "Board.h"
#include "Commands.h"
#include "Settings.h"
#include "kordal_version.h"

// Builds the command line and turns its outcome into an exit code. The add functions register the
// subcommands, of which exactly one must be given; nothing follows the parse but the return, so a
// command's work has to happen inside it, where the handlers below catch its errors.
int main(int argc, char** argv) {
  CLI::App app{"Frame-grabber control: list boards, capture frames, set the video input"};
  app.set_version_flag("--version", "kordal-ctl " KORDAL_VERSION_STRING);
  ctl::Options options;
  app.add_option("-d,--board", options.board, "board index as 'list' shows it")->capture_default_str();
  app.require_subcommand(1);
  ctl::addListInfo(app, options);
  ctl::addCapture(app, options);
  ctl::addControls(app, options);
  ctl::addCrop(app, options);
  ctl::addLog(app);
  app.footer(ctl::kSettingsLastOneRun);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive here as well; exit prints their text and returns 0 for
    // them.
    return app.exit(e);
  } catch (const ctl::Failure& f) {
    std::cerr << "kordal-ctl: " << f.message << "\n";
    return 1;
  } catch (const kordal::client::Error& e) {
    std::cerr << "kordal-ctl: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
