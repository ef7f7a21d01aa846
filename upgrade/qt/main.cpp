// SPDX-License-Identifier: LGPL-2.1-or-later
// upvantis: the upgrade utility's window.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MainWindow.h"
#include "RunSignals.h"
#include "SdkDeviceApi.h"
#include "UpgradeContext.h"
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
  upv::runsignals::install();
  std::unique_ptr<QCoreApplication> app = textOnly(argc, argv)
                                              ? std::make_unique<QCoreApplication>(argc, argv)
                                              : std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName("Upvantis");
  QApplication::setApplicationVersion(KORDAL_VERSION_STRING);
  QCommandLineParser parser;
  parser.setApplicationDescription("Rewrites the application firmware of a Lumora card");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption slotOption("slot", "Upgrade the Lumora card in slot N instead of the first.", "N");
  parser.addOption(slotOption);
  parser.process(*app);
  uint32_t slot = 0;
  if (parser.isSet(slotOption)) {
    bool ok = false;
    slot = parser.value(slotOption).toUInt(&ok);
    if (!ok || slot == 0) {
      std::fprintf(stderr, "upvantis: --slot takes a slot number from 1 up\n");
      return 1;
    }
  }
  upv::SdkDeviceApi api(slot);
  upv::qt::MainWindow window(api, upv::findEmbeddedPackage());
  window.context().nameCard(slot != 0);
  window.exec();
  if (upv::runsignals::ending()) upv::runsignals::endBySignal();
  return 0;
}
