// kordal-view: live picture of a frame-grabber board.
#include <QApplication>

#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("kordal");
  QApplication::setApplicationName("kordal-view");
  kview::MainWindow window;
  window.show();
  return QApplication::exec();
}
