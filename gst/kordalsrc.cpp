// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kordalsrc.h"

#include <gst/video/video.h>

#include <mutex>

#include "board.h"
#include "caps.h"
#include "capture.h"

GST_DEBUG_CATEGORY_STATIC(kordal_src_debug);
#define GST_CAT_DEFAULT kordal_src_debug

using namespace kordalgst;

namespace {

// The decoder's picture controls, in property order; each is applied and read back.
struct ControlProperty {
  const char* name;
  const char* blurb;
  KORDAL_Control control;
  int min, max, initial;
};
constexpr ControlProperty kControls[] = {
    {"brightness", "Brightness", KORDAL_CONTROL_BRIGHTNESS, 0, 255, 128},
    {"contrast", "Contrast", KORDAL_CONTROL_CONTRAST, -128, 127, 68},
    {"saturation", "Colour saturation", KORDAL_CONTROL_SATURATION, -128, 127, 64},
    {"hue", "Hue", KORDAL_CONTROL_HUE, -128, 127, 0},
    {"color-killer", "Colour-killer threshold", KORDAL_CONTROL_COLOR_KILLER, 0, 15, 0},
    {"gain", "Gain", KORDAL_CONTROL_GAIN_VALUE, 0, 511, 256},
};
constexpr int kControlCount = int(G_N_ELEMENTS(kControls));

enum {
  PROP_0,
  PROP_DEVICE,
  PROP_SLOT,
  PROP_INPUT,
  PROP_AUTOCROP,
  PROP_DMA_TIMEOUT,
  PROP_RECONNECT_TIMEOUT,
  PROP_DEVICE_PATH,
  PROP_VIDEO_STANDARD,
  PROP_SIGNAL_PRESENT,
  PROP_FRAMES_CAPTURED,
  PROP_FRAMES_DELIVERED,
  PROP_FRAMES_FAILED,
  PROP_FRAMES_DROPPED,
  PROP_FRAMES_COPIED,
  PROP_CONTROL_FIRST,
};

// Time without a frame after which the board counts as lost.
constexpr uint32_t kLostAfterMs = 1500;
constexpr uint32_t kLumaThreshold = 32;  // autocrop: lit above black

}  // namespace

struct _GstKordalSrc {
  GstPushSrc parent;

  // Properties; guarded by lock.
  std::mutex* lock;
  gint device, slot;
  guint input;
  gint controls[kControlCount];
  gboolean autocrop;
  guint dmaTimeout;
  guint reconnectTimeoutMs;
  std::string* devicePath;
  gint videoStandard;
  gboolean signalPresent;

  // Streaming state.
  std::shared_ptr<Board>* board;
  CameraConfig config;
  gboolean sixtyHz;
  Negotiated negotiated;
  std::unique_ptr<Capture>* capture;
  CaptureStats* stats;
  gint flushing;  // atomic: set by unlock from any thread
  gint64 lastFailureWarning;
  uint64_t reportedDrops;
};

G_DEFINE_TYPE(GstKordalSrc, gst_kordal_src, GST_TYPE_PUSH_SRC)

namespace {

Board* boardOf(GstKordalSrc* self) {
  return self->board->get();
}

GstClockTime frameDuration(GstKordalSrc* self) {
  return self->sixtyHz ? gst_util_uint64_scale(GST_SECOND, 1001, 30000) : GST_SECOND / 25;
}

// Reads every control back from the decoder, so the properties show what it took.
void readBack(GstKordalSrc* self) {
  Board* b = boardOf(self);
  for (int i = 0; i < kControlCount; ++i) {
    int32_t value = 0;
    if (KORDAL_GetControl(b->handle(), kControls[i].control, &value) == 0) self->controls[i] = value;
  }
  uint32_t timeout = 0;
  if (KORDAL_GetDMATimeout(b->handle(), &timeout) == 0) self->dmaTimeout = timeout;
  int32_t standard = 0, frequency = 0, present = 0;
  if (KORDAL_GetVideoStatus(b->handle(), &standard, &frequency, &present) == 0) {
    self->videoStandard = standard;
    self->signalPresent = present != 0;
  }
}

// Applies one control and stores what the decoder reports afterwards.
void applyControl(GstKordalSrc* self, int i) {
  hKORDAL h = boardOf(self)->handle();
  KORDAL_SetControl(h, kControls[i].control, self->controls[i], nullptr);
  int32_t value = 0;
  if (KORDAL_GetControl(h, kControls[i].control, &value) == 0) self->controls[i] = value;
}

// Picture controls and input go in through the configuration record (prepare applies them);
// the ones it does not carry are written directly.
void applyOtherSettings(GstKordalSrc* self) {
  hKORDAL h = boardOf(self)->handle();
  for (int i = 0; i < kControlCount; ++i)
    if (kControls[i].control == KORDAL_CONTROL_COLOR_KILLER ||
        kControls[i].control == KORDAL_CONTROL_GAIN_VALUE)
      applyControl(self, i);
  if (self->dmaTimeout != 0) KORDAL_SetDMATimeout(h, self->dmaTimeout);
}

void fillConfig(GstKordalSrc* self, CameraConfig* c) {
  c->inputChannel = self->input;
  c->brightness = uint32_t(self->controls[0]);
  c->contrast = self->controls[1];
  c->saturation = self->controls[2];
  c->hue = self->controls[3];
}

bool snaps(GstKordalSrc* self);

// Prepares the board for the negotiated format and geometry. Returns 0 or the SDK's code.
uint32_t prepare(GstKordalSrc* self) {
  CameraConfig c = self->config;
  fillConfig(self, &c);
  for (SnapData* w : {&c.snapDataNTSC, &c.snapDataPAL}) {
    w->xPixels = self->negotiated.width;
    w->yPixels = self->negotiated.height;
    w->monochrome = self->negotiated.format == OutputFormat::kGray ? 1 : 0;
    w->interlaced = 1;
  }
  hKORDAL h = boardOf(self)->handle();
  const uint32_t code = snaps(self) ? KORDAL_PrepareSnap(h, &c) : KORDAL_PrepareGrab(h, &c);
  if (code == 0) self->config = c;
  return code;
}

uint32_t frameBytes(const Negotiated& n) {
  return n.width * n.height * (n.format == OutputFormat::kGray ? 1 : 2);
}

bool snapsWithoutCopy(GstKordalSrc* self, uint32_t frameSize) {
  // The CardBus board snaps only into page-aligned buffers; its pool's later buffers are aligned
  // only when the frame size is a page multiple.
  if (boardOf(self)->family() != KORDAL_FAMILY_PELLIX) return true;
  return frameSize % uint32_t(sysconf(_SC_PAGESIZE)) == 0;
}

// Raw frames come from locked snap buffers where the board allows it; everything else from
// the continuous grab.
bool snaps(GstKordalSrc* self) {
  return self->negotiated.format == OutputFormat::kRaw &&
         snapsWithoutCopy(self, frameBytes(self->negotiated));
}

uint32_t startCapture(GstKordalSrc* self) {
  CaptureParams p;
  p.board = *self->board;
  p.format = self->negotiated.format;
  p.width = self->negotiated.width;
  p.height = self->negotiated.height;
  p.frameSize = frameBytes(self->negotiated);
  p.outputSize = self->negotiated.size;
  p.outputStride = self->negotiated.stride;
  p.element = GST_ELEMENT(self);
  p.stats = self->stats;
  *self->capture = snaps(self) ? makeSnapCapture(p) : makeGrabCapture(p);
  if (g_atomic_int_get(&self->flushing)) (*self->capture)->flush();
  const uint32_t code = (*self->capture)->start();
  if (code != 0) self->capture->reset();
  return code;
}

void stopCapture(GstKordalSrc* self) {
  if (*self->capture) (*self->capture)->stop();
  self->capture->reset();
}

// Waits for downstream to give back the snap buffers it holds; false when it keeps them.
bool framesReturned(GstKordalSrc* self) {
  if (!*self->capture) return true;
  for (int i = 0; i < 100 && (*self->capture)->framesOut() > 0; ++i) g_usleep(10000);
  return (*self->capture)->framesOut() == 0;
}

void postQos(GstKordalSrc* self, GstClockTime pts) {
  const uint64_t dropped = self->stats->dropped + self->stats->failed;
  if (dropped == self->reportedDrops) return;
  self->reportedDrops = dropped;
  GstMessage* qos = gst_message_new_qos(GST_OBJECT(self), TRUE, pts, pts, pts, frameDuration(self));
  gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, self->stats->delivered, dropped);
  gst_element_post_message(GST_ELEMENT(self), qos);
}

void warnFailedFrames(GstKordalSrc* self) {
  const gint64 now = g_get_monotonic_time();
  if (self->lastFailureWarning != 0 && now - self->lastFailureWarning < G_USEC_PER_SEC) return;
  self->lastFailureWarning = now;
  GST_ELEMENT_WARNING(self, RESOURCE, READ, ("The board reported failed frames"),
                      ("%" G_GUINT64_FORMAT " failed so far", uint64_t(self->stats->failed)));
}

bool boardPresent(GstKordalSrc* self) {
  std::lock_guard<std::mutex> lock(*self->lock);
  return boardAnswers(boardOf(self)->handle());
}

// The board stopped answering: reopen it in the same slot until it comes back or the
// reconnect time runs out. Frames still downstream keep the old handle until they are freed.
bool reconnect(GstKordalSrc* self) {
  const uint32_t slot = boardOf(self)->slot();
  GST_ELEMENT_WARNING(
      self, RESOURCE, READ, ("The frame-grabber board stopped delivering frames"),
      ("board in slot %u lost; waiting up to %u ms for it to come back", slot, self->reconnectTimeoutMs));
  stopCapture(self);
  self->board->reset();
  const gint64 deadline = g_get_monotonic_time() + gint64(self->reconnectTimeoutMs) * 1000;
  while (g_get_monotonic_time() < deadline && !g_atomic_int_get(&self->flushing)) {
    g_usleep(50000);
    OpenResult opened = Board::open(-1, int32_t(slot));
    if (!opened.board) continue;
    *self->board = opened.board;
    applyOtherSettings(self);
    if (prepare(self) == 0 && startCapture(self) == 0) {
      GST_INFO_OBJECT(self, "board in slot %u is back", slot);
      return true;
    }
    stopCapture(self);
    self->board->reset();
  }
  return false;
}

void addFieldMetas(GstKordalSrc* self, GstBuffer* buffer) {
  const Negotiated& n = self->negotiated;
  const guint fieldRows = n.height / 2;
  for (guint field = 0; field < 2; ++field) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {gsize(n.stride) * fieldRows * field};
    gint stride[GST_VIDEO_MAX_PLANES] = {n.stride};
    GstVideoMeta* meta = gst_buffer_add_video_meta_full(
        buffer, GstVideoFrameFlags(GST_VIDEO_FRAME_FLAG_INTERLACED | GST_VIDEO_FRAME_FLAG_TFF),
        GST_VIDEO_FORMAT_YVYU, n.width, fieldRows, 1, offset, stride);
    meta->id = gint(field);
  }
}

// --- GObject ---

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = GST_KORDAL_SRC(object);
  std::lock_guard<std::mutex> lock(*self->lock);
  Board* b = boardOf(self);
  if (id >= PROP_CONTROL_FIRST && id < PROP_CONTROL_FIRST + kControlCount) {
    const int i = int(id - PROP_CONTROL_FIRST);
    self->controls[i] = g_value_get_int(value);
    if (b != nullptr) applyControl(self, i);
    return;
  }
  switch (id) {
    case PROP_DEVICE:
      self->device = g_value_get_int(value);
      break;
    case PROP_SLOT:
      self->slot = g_value_get_int(value);
      break;
    case PROP_INPUT:
      self->input = g_value_get_uint(value);
      if (b != nullptr && KORDAL_SetInputChannel(b->handle(), 0, self->input) == 0)
        self->config.inputChannel = self->input;
      break;
    case PROP_AUTOCROP:
      self->autocrop = g_value_get_boolean(value);
      break;
    case PROP_DMA_TIMEOUT:
      self->dmaTimeout = g_value_get_uint(value);
      if (b != nullptr) {
        KORDAL_SetDMATimeout(b->handle(), self->dmaTimeout);
        KORDAL_GetDMATimeout(b->handle(), &self->dmaTimeout);
      }
      break;
    case PROP_RECONNECT_TIMEOUT:
      self->reconnectTimeoutMs = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = GST_KORDAL_SRC(object);
  std::lock_guard<std::mutex> lock(*self->lock);
  if (id >= PROP_CONTROL_FIRST && id < PROP_CONTROL_FIRST + kControlCount) {
    g_value_set_int(value, self->controls[id - PROP_CONTROL_FIRST]);
    return;
  }
  Board* b = boardOf(self);
  switch (id) {
    case PROP_DEVICE:
      g_value_set_int(value, self->device);
      break;
    case PROP_SLOT:
      g_value_set_int(value, self->slot);
      break;
    case PROP_INPUT:
      g_value_set_uint(value, self->input);
      break;
    case PROP_AUTOCROP:
      g_value_set_boolean(value, self->autocrop);
      break;
    case PROP_DMA_TIMEOUT:
      g_value_set_uint(value, self->dmaTimeout);
      break;
    case PROP_RECONNECT_TIMEOUT:
      g_value_set_uint(value, self->reconnectTimeoutMs);
      break;
    case PROP_DEVICE_PATH:
      g_value_set_string(value, self->devicePath->c_str());
      break;
    case PROP_VIDEO_STANDARD:
    case PROP_SIGNAL_PRESENT:
      if (b != nullptr) readBack(self);
      if (id == PROP_VIDEO_STANDARD)
        g_value_set_int(value, self->videoStandard);
      else
        g_value_set_boolean(value, self->signalPresent);
      break;
    case PROP_FRAMES_CAPTURED:
      g_value_set_uint64(value, self->stats->captured);
      break;
    case PROP_FRAMES_DELIVERED:
      g_value_set_uint64(value, self->stats->delivered);
      break;
    case PROP_FRAMES_FAILED:
      g_value_set_uint64(value, self->stats->failed);
      break;
    case PROP_FRAMES_DROPPED:
      g_value_set_uint64(value, self->stats->dropped);
      break;
    case PROP_FRAMES_COPIED:
      g_value_set_uint64(value, self->stats->copied);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void finalize(GObject* object) {
  auto* self = GST_KORDAL_SRC(object);
  delete self->capture;
  delete self->board;
  delete self->stats;
  delete self->devicePath;
  delete self->lock;
  G_OBJECT_CLASS(gst_kordal_src_parent_class)->finalize(object);
}

// --- GstBaseSrc ---

gboolean start(GstBaseSrc* src) {
  auto* self = GST_KORDAL_SRC(src);
  std::lock_guard<std::mutex> lock(*self->lock);
  OpenResult opened = Board::open(self->device, self->slot);
  if (!opened.board) {
    switch (opened.failure) {
      case OpenFailure::kBusy:
        GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("%s", opened.message.c_str()), (nullptr));
        break;
      case OpenFailure::kOpenFailed:
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", opened.message.c_str()), (nullptr));
        break;
      default:
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", opened.message.c_str()), (nullptr));
    }
    return FALSE;
  }
  *self->board = opened.board;
  *self->devicePath = opened.board->devicePath();
  self->stats->reset();
  self->reportedDrops = 0;
  self->lastFailureWarning = 0;
  KORDAL_DefaultConfig(&self->config);
  fillConfig(self, &self->config);
  hKORDAL h = opened.board->handle();
  // A first prepare detects the standard, which fixes the frame rate offered in the caps.
  uint32_t code = KORDAL_PrepareSnap(h, &self->config);
  if (code == 0 && self->autocrop) {
    code = KORDAL_AutoCrop(h, &self->config, 0, kLumaThreshold);
    if (code != 0)
      GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("Automatic cropping failed"), ("SDK error %u", code));
    code = 0;
  }
  if (code != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("The board did not accept its configuration"),
                      ("prepare failed with SDK error %u", code));
    self->board->reset();
    return FALSE;
  }
  self->sixtyHz = self->config.videoFrequency != 0;
  applyOtherSettings(self);
  readBack(self);
  return TRUE;
}

gboolean stop(GstBaseSrc* src) {
  auto* self = GST_KORDAL_SRC(src);
  std::lock_guard<std::mutex> lock(*self->lock);
  stopCapture(self);
  self->board->reset();
  return TRUE;
}

GstCaps* getCaps(GstBaseSrc* src, GstCaps* filter) {
  auto* self = GST_KORDAL_SRC(src);
  GstCaps* caps;
  {
    std::lock_guard<std::mutex> lock(*self->lock);
    caps = boardOf(self) != nullptr ? boardCaps(self->sixtyHz) : templateCaps();
  }
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

GstCaps* fixate(GstBaseSrc* src, GstCaps* caps) {
  auto* self = GST_KORDAL_SRC(src);
  // Colour pictures unless downstream asks for another format: grey or raw fields change how
  // the board captures, so they are chosen only on request.
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* copy = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_fixate_field_string(copy, "format", "RGBx");
    const bool colour = g_strcmp0(gst_structure_get_string(copy, "format"), "RGBx") == 0;
    gst_structure_free(copy);
    if (colour) {
      GstCaps* picked = gst_caps_copy_nth(caps, i);
      gst_caps_unref(caps);
      caps = picked;
      break;
    }
  }
  caps = gst_caps_make_writable(caps);
  caps = gst_caps_truncate(caps);
  const SnapData& w = self->sixtyHz ? self->config.snapDataNTSC : self->config.snapDataPAL;
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "width", int(w.xPixels != 0 ? w.xPixels : 768));
  gst_structure_fixate_field_nearest_int(s, "height", int(w.yPixels != 0 ? w.yPixels : 576));
  return GST_BASE_SRC_CLASS(gst_kordal_src_parent_class)->fixate(src, caps);
}

gboolean setCaps(GstBaseSrc* src, GstCaps* caps) {
  auto* self = GST_KORDAL_SRC(src);
  std::lock_guard<std::mutex> lock(*self->lock);
  Negotiated n;
  if (!parseCaps(caps, &n) || boardOf(self) == nullptr) return FALSE;
  if (!framesReturned(self)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Cannot change the format while frames are still in use"),
                      ("downstream holds raw frames of the board's pool"));
    return FALSE;
  }
  stopCapture(self);
  self->negotiated = n;
  uint32_t code = prepare(self);
  const SnapData& w = activeWindow(self->config);
  if (code == 0 && (w.xPixels != n.width || w.yPixels != n.height)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The board cannot deliver %ux%u", n.width, n.height),
                      ("the decoder took %ux%u", w.xPixels, w.yPixels));
    return FALSE;
  }
  if (code == 0) code = startCapture(self);
  if (code != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The board could not capture %ux%u frames", n.width, n.height),
                      ("SDK error %u", code));
    return FALSE;
  }
  gst_base_src_set_blocksize(src, guint(n.size));
  return TRUE;
}

gboolean query(GstBaseSrc* src, GstQuery* q) {
  auto* self = GST_KORDAL_SRC(src);
  if (GST_QUERY_TYPE(q) == GST_QUERY_LATENCY && boardOf(self) != nullptr) {
    const GstClockTime frame = frameDuration(self);
    // A frame is stamped when its capture ends; up to two more wait in the grab queue.
    gst_query_set_latency(q, TRUE, frame, 3 * frame);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(gst_kordal_src_parent_class)->query(src, q);
}

gboolean unlock(GstBaseSrc* src) {
  auto* self = GST_KORDAL_SRC(src);
  g_atomic_int_set(&self->flushing, TRUE);
  std::lock_guard<std::mutex> lock(*self->lock);
  if (*self->capture) (*self->capture)->flush();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* src) {
  auto* self = GST_KORDAL_SRC(src);
  std::lock_guard<std::mutex> lock(*self->lock);
  g_atomic_int_set(&self->flushing, FALSE);
  if (*self->capture) (*self->capture)->resume();
  return TRUE;
}

GstFlowReturn create(GstPushSrc* src, GstBuffer** out) {
  auto* self = GST_KORDAL_SRC(src);
  for (;;) {
    Capture* capture = self->capture->get();
    if (capture == nullptr)
      return g_atomic_int_get(&self->flushing) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
    GstBuffer* buffer = nullptr;
    NextResult r = capture->next(&buffer, kLostAfterMs);
    // A removed board shows as failed frames or none (the captures probe it while good
    // frames arrive, in case a driver hands over stale ones).
    if (r == NextResult::kFailed && !boardPresent(self)) r = NextResult::kLost;
    switch (r) {
      case NextResult::kFrame:
        GST_BUFFER_DURATION(buffer) = frameDuration(self);
        GST_BUFFER_OFFSET(buffer) = self->stats->delivered;
        if (self->negotiated.format == OutputFormat::kRaw) addFieldMetas(self, buffer);
        ++self->stats->delivered;
        postQos(self, GST_BUFFER_PTS(buffer));
        *out = buffer;
        return GST_FLOW_OK;
      case NextResult::kFlushing:
        return GST_FLOW_FLUSHING;
      case NextResult::kFailed:
        if (self->stats->failed > 0) warnFailedFrames(self);
        continue;
      case NextResult::kLost: {
        std::lock_guard<std::mutex> lock(*self->lock);
        if (reconnect(self)) continue;
        if (g_atomic_int_get(&self->flushing)) return GST_FLOW_FLUSHING;
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The frame-grabber board did not come back"),
                          ("no frames and no board for %u ms", self->reconnectTimeoutMs));
        return GST_FLOW_ERROR;
      }
    }
  }
}

}  // namespace

static void gst_kordal_src_class_init(GstKordalSrcClass* klass) {
  GST_DEBUG_CATEGORY_INIT(kordal_src_debug, "kordalsrc", 0, "frame-grabber board source");
  auto* object = G_OBJECT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  const auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  const auto rwReady = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  const auto ro = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, PROP_DEVICE,
      g_param_spec_int("device", "Device", "Board index as 'kordal-ctl list' numbers them", 0, G_MAXINT, 0,
                       rwReady));
  g_object_class_install_property(
      object, PROP_SLOT,
      g_param_spec_int("slot", "Slot", "Board slot; when not -1 it selects the board instead of device", -1,
                       G_MAXINT, -1, rwReady));
  g_object_class_install_property(object, PROP_INPUT,
                                  g_param_spec_uint("input", "Input", "Video input channel", 0, 15, 0, rw));
  for (int i = 0; i < kControlCount; ++i) {
    const ControlProperty& c = kControls[i];
    g_object_class_install_property(
        object, PROP_CONTROL_FIRST + i,
        g_param_spec_int(c.name, c.blurb, "Decoder picture control; reads back what the decoder took", c.min,
                         c.max, c.initial, rw));
  }
  g_object_class_install_property(
      object, PROP_AUTOCROP,
      g_param_spec_boolean("autocrop", "Autocrop", "Detect the active picture window at start", FALSE,
                           rwReady));
  g_object_class_install_property(
      object, PROP_DMA_TIMEOUT,
      g_param_spec_uint("dma-timeout", "DMA time-out",
                        "Driver's snap time-out, in its unit; 0 keeps the driver's", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property(
      object, PROP_RECONNECT_TIMEOUT,
      g_param_spec_uint("reconnect-timeout", "Reconnect time-out",
                        "Milliseconds to wait for a removed board to come back", 0, 600000, 5000, rw));
  g_object_class_install_property(
      object, PROP_DEVICE_PATH,
      g_param_spec_string("device-path", "Device path", "Device interface path of the open board", "", ro));
  g_object_class_install_property(
      object, PROP_VIDEO_STANDARD,
      g_param_spec_int("video-standard", "Video standard", "Standard the decoder detected", 0, 3, 0, ro));
  g_object_class_install_property(object, PROP_SIGNAL_PRESENT,
                                  g_param_spec_boolean("signal-present", "Signal present",
                                                       "Whether the input carries a signal", FALSE, ro));
  const struct {
    guint id;
    const char* name;
    const char* blurb;
  } counters[] = {
      {PROP_FRAMES_CAPTURED, "frames-captured", "Frames the board delivered"},
      {PROP_FRAMES_DELIVERED, "frames-delivered", "Frames pushed downstream"},
      {PROP_FRAMES_FAILED, "frames-failed", "Frames the board reported as failed"},
      {PROP_FRAMES_DROPPED, "frames-dropped", "Good frames dropped because downstream was too slow"},
      {PROP_FRAMES_COPIED, "frames-copied", "Raw frames copied because downstream still held earlier ones"},
  };
  for (const auto& c : counters)
    g_object_class_install_property(object, c.id,
                                    g_param_spec_uint64(c.name, c.blurb, c.blurb, 0, G_MAXUINT64, 0, ro));

  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Frame-grabber board source", "Source/Video",
                                        "Captures video from a frame-grabber board", "kordal");
  GstCaps* caps = templateCaps();
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = start;
  base->stop = stop;
  base->get_caps = getCaps;
  base->fixate = fixate;
  base->set_caps = setCaps;
  base->query = query;
  base->unlock = unlock;
  base->unlock_stop = unlockStop;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

static void gst_kordal_src_init(GstKordalSrc* self) {
  self->lock = new std::mutex;
  self->device = 0;
  self->slot = -1;
  self->input = 0;
  for (int i = 0; i < kControlCount; ++i) self->controls[i] = kControls[i].initial;
  self->autocrop = FALSE;
  self->dmaTimeout = 0;
  self->reconnectTimeoutMs = 5000;
  self->devicePath = new std::string;
  self->board = new std::shared_ptr<Board>;
  self->capture = new std::unique_ptr<Capture>;
  self->stats = new CaptureStats;
  self->config = CameraConfig{};
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
