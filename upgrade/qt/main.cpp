// upvantis: the upgrade utility's window.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "MainWindow.h"
#include "RunSignals.h"
#include "SdkDeviceApi.h"
#include "UpgradeContext.h"

int main(int argc, char** argv) {
  upv::runsignals::install();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Upvantis");
  QCommandLineParser parser;
  parser.setApplicationDescription("Rewrites the application firmware of a Lumora card");
  parser.addHelpOption();
  QCommandLineOption slotOption("slot", "Upgrade the Lumora card in slot N instead of the first.", "N");
  parser.addOption(slotOption);
  parser.process(app);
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
