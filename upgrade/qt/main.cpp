// upvantis: the upgrade utility's window.
#include <QApplication>

#include "MainWindow.h"
#include "SdkDeviceApi.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Upvantis");
  upv::SdkDeviceApi api;
  upv::qt::MainWindow window(api, upv::findEmbeddedPackage());
  window.exec();
  return 0;
}
