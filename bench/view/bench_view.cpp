// SPDX-License-Identifier: LGPL-2.1-or-later
// The viewer's live picture of a 768 x 576 PAL card for N seconds (default 10): frames decoded,
// pictures painted and the process's CPU time per second of live view. Run offscreen:
//   QT_QPA_PLATFORM=offscreen kordal-isolated bench_view [seconds]
// Prints one line at the board's own rate and one with frames as fast as they are asked for.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MainWindow.h"
#include "PictureWidget.h"
#include "sim/control.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void run(const char* title, const std::string& interval, int seconds) {
  const std::string config =
      R"({"boards":[{"family":"lumora","slot":1,"video":{"input":"pal","frameIntervalUs":)" + interval +
      "}}]}";
  if (const std::string e = sim::configure(config); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(1);
  }
  kview::MainWindow window;
  window.show();
  QElapsedTimer wait;
  wait.start();
  // Measured from the first picture on: opening and preparing the board are not live view.
  while (window.picture()->picturesShown() == 0 && wait.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  const uint64_t frames0 = window.frames().framesGood(), shown0 = window.picture()->picturesShown();
  const double cpu0 = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double s = double(wall.elapsed()) / 1000.0, cpu = cpuSeconds() - cpu0;
  const double frames = double(window.frames().framesGood() - frames0);
  const double shown = double(window.picture()->picturesShown() - shown0);
  std::printf(
      "%-24s %6.1f frames/s decoded, %6.1f pictures/s painted, CPU %5.1f%% of one core (%.2f ms per frame)\n",
      title, frames / s, shown / s, 100.0 * cpu / s, frames > 0 ? 1000.0 * cpu / frames : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  sim::setPersistence(false);
  sim::setQuiet(true);
  QApplication app(argc, argv);
  std::printf("kordal-view live picture, 768x576 RGB32 decoded on the grab thread, %d s each (%s)\n", seconds,
              qPrintable(QGuiApplication::platformName()));
  run("board rate (PAL)", "\"auto\"", seconds);
  run("unpaced (as fast as asked)", "0", seconds);
  return 0;
}
