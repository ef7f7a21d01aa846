// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Recorder.h"

#ifdef KORDAL_VIEW_RECORDING
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#endif

#include <cstring>

namespace kview {

#ifdef KORDAL_VIEW_RECORDING

namespace {

// Encodes pushed pictures into a WebM file through one GStreamer pipeline. start() builds the
// pipeline and keeps it only once it has begun to play; push() copies each picture into a buffer
// stamped with its arrival time; stop() sends end of stream and waits for the file to be finished.
// Errors come back through the pipeline's bus, read by takeError() while running and by stop() at
// the end. Built without GStreamer, the same methods exist but refuse to record.
constexpr const char* kPipeline =
    "appsrc name=source is-live=true format=time do-timestamp=false "
    "! queue max-size-buffers=16 max-size-bytes=0 max-size-time=0 leaky=downstream "
    "! videoconvert ! vp8enc deadline=1 cpu-used=8 threads=2 target-bitrate=6000000 keyframe-max-dist=50 "
    "! webmmux ! filesink name=file";

// GStreamer is initialised once, on first use; a failure is remembered for the life of the
// process.
bool initialised() {
  static const bool ok = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
  return ok;
}

QString errorOf(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const QString text = error != nullptr ? QString::fromUtf8(error->message) : QString("unknown failure");
  // Both values are copies owned by the caller, and both release calls accept null.
  g_clear_error(&error);
  g_free(debug);
  return text;
}

// The first error waiting on the pipeline's bus, or "".
QString popError(GstElement* pipeline, GstClockTime wait) {
  GstBus* bus = gst_element_get_bus(pipeline);
  // Taking the message removes it, so an error is reported once; messages of other kinds ahead of
  // it are discarded. A wait of 0 returns at once.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, wait, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (m == nullptr) return QString();
  const QString text = errorOf(m);
  gst_message_unref(m);
  return text;
}

}  // namespace

bool Recorder::available(QString* why) {
  // Must come first: elements cannot be looked up before GStreamer is initialised.
  if (!initialised()) {
    if (why) *why = "GStreamer could not be started";
    return false;
  }
  for (const char* name : {"appsrc", "videoconvert", "vp8enc", "webmmux", "filesink"})
    if (GstElementFactory* f = gst_element_factory_find(name)) {
      gst_object_unref(f);
    } else {
      if (why) *why = QString("the GStreamer element %1 is not installed").arg(name);
      return false;
    }
  return true;
}

// The members are set only after the pipeline has started, so after a failure running() stays
// false. rateNum must not be 0, as the frame duration is divided by it.
QString Recorder::start(const QString& path, int width, int height, int rateNum, int rateDen) {
  stop();
  QString why;
  if (!available(&why)) return QString("Cannot record: %1.").arg(why);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(kPipeline, &error);
  if (pipeline == nullptr || error != nullptr) {
    const QString text = error != nullptr ? QString::fromUtf8(error->message) : QString("no pipeline");
    g_clear_error(&error);
    // gst_parse_launch can return a partial pipeline together with an error, so both are released.
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return QString("Cannot record: %1.").arg(text);
  }
  // Each lookup by name returns a reference of its own. The one to the source is kept for push()
  // and released in stop(); the one to the file sink is dropped as soon as the path is set.
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
  g_object_set(file, "location", path.toLocal8Bit().constData(), nullptr);
  gst_object_unref(file);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                      width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                      rateNum, rateDen, nullptr);
  // The grab thread must never wait: a few pictures of room, the newest dropped beyond them.
  g_object_set(source, "caps", caps, "block", FALSE, "max-bytes", guint64(width) * height * 4 * 8, nullptr);
  // Older GStreamer releases lack this property, so it is looked up first and set by name, which
  // needs no newer header.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "leaky-type") != nullptr)
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "upstream");
  gst_caps_unref(caps);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // Read the error before going to the NULL state, which flushes the pipeline's bus. The
    // pipeline must reach NULL before its last reference is dropped.
    QString text = popError(pipeline, 0);
    if (text.isEmpty()) text = "the pipeline did not start";
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    return QString("Cannot record to %1: %2").arg(path, text);
  }
  pipeline_ = pipeline;
  source_ = source;
  path_ = path;
  width_ = width;
  height_ = height;
  // At 30000/1001 frames per second this is 33,366,666 ns, rounded down.
  frameNs_ = uint64_t(GST_SECOND) * uint64_t(rateDen) / uint64_t(rateNum);
  started_ = false;
  frames_.store(0, std::memory_order_relaxed);
  clock_.start();
  return QString();
}

void Recorder::push(const QImage& picture) {
  // The caps were fixed in start(), so a picture of another size or format is skipped silently.
  if (source_ == nullptr || picture.width() != width_ || picture.height() != height_ ||
      picture.format() != QImage::Format_RGB32)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    // The first picture defines time 0 of the file; the clock is read before the copy, so copying
    // does not shift the stamp.
    first_ = now;
    started_ = true;
  }
  const gsize rowBytes = gsize(width_) * 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, rowBytes * gsize(height_), nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    // Running out of memory costs this one picture, not the recording.
    if (buffer) gst_buffer_unref(buffer);
    return;
  }
  // Copied row by row because a QImage line may be longer than width * 4 bytes, while the buffer
  // is packed.
  for (int y = 0; y < height_; ++y)
    std::memcpy(map.data + rowBytes * gsize(y), picture.constScanLine(y), rowBytes);
  gst_buffer_unmap(buffer, &map);
  // Stamped by arrival, so the file plays at the rate the board delivered.
  GST_BUFFER_PTS(buffer) =
      GstClockTime(std::chrono::duration_cast<std::chrono::nanoseconds>(now - first_).count());
  GST_BUFFER_DURATION(buffer) = frameNs_;
  // The push takes over the buffer whatever it returns, so there is no unref here. A picture that
  // the queue inside the pipeline drops later is still counted.
  if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) == GST_FLOW_OK)
    frames_.fetch_add(1, std::memory_order_relaxed);
}

QString Recorder::takeError() {
  if (pipeline_ == nullptr) return QString();
  return popError(static_cast<GstElement*>(pipeline_), 0);
}

// Does nothing when no recording runs, which lets start() and the destructor call it freely.
// Otherwise it can block the caller for up to 10 seconds.
QString Recorder::stop() {
  if (pipeline_ == nullptr) return QString();
  auto* pipeline = static_cast<GstElement*>(pipeline_);
  gst_app_src_end_of_stream(GST_APP_SRC(source_));
  // The muxer writes the file's index on end of stream: wait for it to reach the file.
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m =
      gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  QString error;
  if (m == nullptr)
    error = QString("Recording to %1 did not finish in time; the file may be incomplete.").arg(path_);
  else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
    error = QString("Recording to %1 failed: %2").arg(path_, errorOf(m));
  if (m != nullptr) gst_message_unref(m);
  // The NULL state closes the file and stops the pipeline's threads, so it has to precede the
  // unrefs.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(static_cast<GstElement*>(source_));
  gst_object_unref(pipeline);
  pipeline_ = source_ = nullptr;
  return error;
}

#else

// In this build pipeline_ is never set, so running() stays false and elapsedMs() stays 0.
bool Recorder::available(QString* why) {
  if (why) *why = "this kordal-view was built without GStreamer";
  return false;
}
QString Recorder::start(const QString&, int, int, int, int) {
  return "Cannot record: this kordal-view was built without GStreamer.";
}
void Recorder::push(const QImage&) {}
QString Recorder::stop() {
  return QString();
}
QString Recorder::takeError() {
  return QString();
}

#endif

// Finishes a file still being recorded, so destruction can take as long as stop(); its message is
// lost.
Recorder::~Recorder() {
  stop();
}

}  // namespace kview
