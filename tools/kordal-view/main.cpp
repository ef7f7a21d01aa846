// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: live picture of a frame-grabber board.
#include <QApplication>
#include <QCommandLineParser>
#include <cstring>
#include <memory>

#include "MainWindow.h"
#include "kordal_version.h"

// --help and --version need no window system: they are answered before a display is opened.
static bool textOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> app = textOnly(argc, argv)
                                              ? std::make_unique<QCoreApplication>(argc, argv)
                                              : std::make_unique<QApplication>(argc, argv);
  QApplication::setOrganizationName("kordal");
  QApplication::setApplicationName("kordal-view");
  QApplication::setApplicationVersion(KORDAL_VERSION_STRING);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Shows the live picture of a frame-grabber board with its video-input controls, auto-crop and "
      "snapshots");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.process(*app);
  kview::MainWindow window;
  window.show();
  return QApplication::exec();
}
