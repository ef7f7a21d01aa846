// SPDX-License-Identifier: LGPL-2.1-or-later
// The viewer's live picture of a 768 x 576 PAL card for N seconds (default 10): frames decoded,
// pictures painted and the process's CPU time per second of live view. Run offscreen:
//   QT_QPA_PLATFORM=offscreen kordal-isolated bench_view [seconds]
// Prints the reference (the same grab and decoding without a window), then the window at the
// board's own rate without and with the histogram, and with frames as fast as they are asked
// for. The window's own share is its figure less the reference. At screen scale 2:
//   QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 kordal-isolated bench_view
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FrameSink.h"
#include "MainWindow.h"
#include "PictureWidget.h"
#include "kordal/client.h"
#include "sim/control.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void configure(const std::string& interval) {
  const std::string config =
      R"({"boards":[{"family":"lumora","slot":1,"video":{"input":"pal","frameIntervalUs":)" + interval +
      "}}]}";
  if (const std::string e = sim::configure(config); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(1);
  }
}

void report(const char* title, double s, double cpu, double frames, double shown) {
  std::printf(
      "%-30s %6.1f frames/s decoded, %6.1f pictures/s painted, CPU %5.1f%% of one core (%.2f ms per frame)\n",
      title, frames / s, shown / s, 100.0 * cpu / s, frames > 0 ? 1000.0 * cpu / frames : 0.0);
  std::fflush(stdout);
}

// The reference: the same board and grab with the pictures decoded and dropped, no window.
double decodeAlone(const std::string& interval, int seconds) {
  configure(interval);
  kordal::client::Board board(kordal::client::Selector::atIndex(0), "");
  CameraConfig config{};
  config.cbSize = sizeof config;
  KORDAL_GetCurrentConfig(board.handle(), &config);
  kview::FrameSink sink;
  std::atomic<uint64_t> taken{0};
  sink.setNotify([&] { taken.fetch_add(1, std::memory_order_relaxed); });
  if (sink.start(board.handle(), config) != 0) {
    std::fprintf(stderr, "the grab did not start\n");
    std::exit(1);
  }
  while (sink.framesGood() == 0) QThread::msleep(5);
  const uint64_t frames0 = sink.framesGood();
  const double cpu0 = cpuSeconds();
  QElapsedTimer wall;
  wall.start();
  // Takes each picture as the window would, so the sink's own hand-over is in the figure.
  while (wall.elapsed() < seconds * 1000) {
    sink.takeNewest();
    QThread::msleep(10);
  }
  const double s = double(wall.elapsed()) / 1000.0, cpu = cpuSeconds() - cpu0;
  const double frames = double(sink.framesGood() - frames0);
  sink.stop();
  report("  reference: decode alone", s, cpu, frames, 0);
  return 100.0 * cpu / s;
}

void run(const char* title, const std::string& interval, int seconds, bool histogram) {
  configure(interval);
  kview::MainWindow window;
  window.resize(1180, 720);
  window.show();
  if (histogram) window.setHistogramShown(true);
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
  report(title, s, cpu, frames, shown);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  sim::setPersistence(false);
  sim::setQuiet(true);
  QApplication app(argc, argv);
  std::printf(
      "kordal-view live picture, 768x576 decoded on the grab thread, window 1180x720 in Fit, %d s each "
      "(%s, screen scale %.1f)\n",
      seconds, qPrintable(QGuiApplication::platformName()), qApp->devicePixelRatio());
  decodeAlone("\"auto\"", seconds);
  run("board rate (PAL)", "\"auto\"", seconds, false);
  run("board rate, histogram shown", "\"auto\"", seconds, true);
  run("unpaced (as fast as asked)", "0", seconds, false);
  return 0;
}
