// SPDX-License-Identifier: LGPL-2.1-or-later
// Shows the viewer on the display it is given, waits for the live picture and saves a PNG of
// the whole window as the display shows it. Exit status 0 only when the picture was live.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "MainWindow.h"
#include "PictureWidget.h"
#include "sim/control.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s live|histogram|zoom|upgrade OUTPUT.png\n", argv[0]);
    return 2;
  }
  const std::string scene = argv[1];
  const char* output = argv[2];
  sim::setPersistence(false);
  sim::setQuiet(true);
  if (const std::string e = sim::configure(R"({"boards":[{"family":"lumora","slot":1}]})"); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  kview::MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, 5000)) {
    std::fprintf(stderr, "the window was not shown\n");
    return 1;
  }
  QElapsedTimer t;
  t.start();
  while (window.picture()->picturesShown() < 10 && t.elapsed() < 10000) QTest::qWait(20);
  if (window.picture()->picturesShown() < 10) {
    std::fprintf(stderr, "no live picture\n");
    return 1;
  }
  QTest::qWait(300);
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(output), "PNG")) {
    std::fprintf(stderr, "cannot save %s\n", output);
    return 1;
  }
  std::printf("%s: %dx%d, platform %s\n", output, shot.width(), shot.height(),
              qPrintable(QGuiApplication::platformName()));
  return 0;
}
