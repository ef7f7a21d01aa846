// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: recording the live picture to a WebM file (VP8) through a GStreamer pipeline
// fed from the grab thread.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kview {

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // False when the program was built without GStreamer or the elements are missing; why() says
  // which.
  static bool available(QString* why = nullptr);

  // Starts a file of pictures `width` x `height` at rateNum/rateDen frames per second.
  // Returns "" or the reason nothing is recorded.
  QString start(const QString& path, int width, int height, int rateNum, int rateDen);
  // On the grab thread: one RGB32 picture, stamped with its arrival. Never waits; a picture the
  // encoder has no room for is dropped.
  void push(const QImage& picture);
  // Finishes the file. Returns "" or the reason it is not whole.
  QString stop();

  bool running() const { return pipeline_ != nullptr; }
  // A failure reported while running ("" when none); the recording is over after one.
  QString takeError();
  const QString& path() const { return path_; }
  qint64 elapsedMs() const { return running() ? clock_.elapsed() : 0; }
  uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

 private:
  void* pipeline_ = nullptr;  // GstElement*, kept out of this header
  void* source_ = nullptr;    // the appsrc
  QString path_;
  int width_ = 0, height_ = 0;
  uint64_t frameNs_ = 0;
  QElapsedTimer clock_;
  std::chrono::steady_clock::time_point first_{};
  bool started_ = false;  // touched only by push() (the grab thread)
  std::atomic<uint64_t> frames_{0};
};

}  // namespace kview
