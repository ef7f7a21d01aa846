// SPDX-License-Identifier: LGPL-2.1-or-later
// Shows the viewer on the display it is given, waits for the live picture, sets up a scene
// (live, histogram, zoom, or an upgrade holding the card) and saves a PNG of the whole window as
// the display shows it. Exit status 0 only when the picture was live.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "MainWindow.h"
#include "PictureWidget.h"
#include "kordal/card_lock.h"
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
  // What the scene shows on top of the live picture.
  kordal::client::CardLock lock;
  if (scene == "histogram") {
    window.setHistogramShown(true);
  } else if (scene == "zoom") {
    // Four screen pixels a picture pixel, at the corner of the border and the first two bars.
    kview::PictureWidget* pic = window.picture();
    pic->zoomAt(4 / pic->zoom(), pic->toWidget(QPointF(120, 16)));
  } else if (scene == "upgrade") {
    const std::u16string path = QString::fromStdString(window.board()->entry().devicePath).toStdU16String();
    if (lock.acquire(path) != kordal::client::CardLock::Status::Held) {
      std::fprintf(stderr, "the card's lock was not had: %s\n", lock.error().c_str());
      return 1;
    }
  } else if (scene != "live") {
    std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
    return 2;
  }
  QTest::qWait(800);
  if ((scene == "histogram" && !window.picture()->histogram()) ||
      (scene == "upgrade" && window.picture()->notice().isEmpty())) {
    std::fprintf(stderr, "the %s scene did not appear\n", scene.c_str());
    return 1;
  }
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(output), "PNG")) {
    std::fprintf(stderr, "cannot save %s\n", output);
    return 1;
  }
  std::printf("%s: %dx%d, platform %s\n", output, shot.width(), shot.height(),
              qPrintable(QGuiApplication::platformName()));
  return 0;
}
