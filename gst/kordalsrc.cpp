// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kordalsrc.h"

#include <gst/video/video.h>

#include <mutex>
#include <span>

#include "board.h"
#include "caps.h"
#include "capture.h"

// The category is registered in class_init, and GST_CAT_DEFAULT below sends this file's log lines
// to it.
GST_DEBUG_CATEGORY_STATIC(kordal_src_debug);
#define GST_CAT_DEFAULT kordal_src_debug

using namespace kordalgst;
namespace client = kordal::client;

namespace {

constexpr int kControlCount = KORDAL_CONTROL_COUNT;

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
  PROP_CONTROL_FIRST,  // one per picture control, in KORDAL_Control order
};

// Time without a frame after which the board counts as lost.
constexpr uint32_t kLostAfterMs = 1500;
constexpr uint32_t kLumaThreshold = 32;  // autocrop: lit above black
// Snapped raw frames downstream may hold: all of the board's pool but the one the next snap fills.
constexpr int kLumoraPoolBuffers = 3, kPellixPoolBuffers = 2;
// Grabbed frames waiting for the streaming thread, plus the one being filled and one downstream.
constexpr guint kPoolMinBuffers = 4;

// The detected standard, by the names the SDK gives its values.
GType videoStandardType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static GEnumValue values[5];
    static char nicks[4][32];
    for (int i = 0; i < 4; ++i) {
      const char* name = KORDAL_VideoStandardName(i);
      g_strlcpy(nicks[i], name != nullptr ? name : "unknown", sizeof nicks[i]);
      for (char* c = nicks[i]; *c; ++c) *c = g_ascii_tolower(*c);
      values[i] = {i, name != nullptr ? name : "unknown", nicks[i]};
    }
    values[4] = {0, nullptr, nullptr};
    g_once_init_leave(&type, g_enum_register_static("GstKordalVideoStandard", values));
  }
  return type;
}

// Whether a control goes in through the configuration record (prepare applies it) or straight
// to the decoder.
bool inConfigRecord(KORDAL_Control c) {
  return c == KORDAL_CONTROL_BRIGHTNESS || c == KORDAL_CONTROL_CONTRAST || c == KORDAL_CONTROL_SATURATION ||
         c == KORDAL_CONTROL_HUE;
}

}  // namespace

struct _GstKordalSrc {
  GstPushSrc parent;

  // Properties and the board pointer; guarded by lock, which is never held across a wait for
  // a frame or for a removed board.
  std::mutex* lock;
  // A slot of -1 means that device selects the board.
  gint device, slot;
  guint input;
  // Indexed like kControls. Holds the requested value until a board is open, then what the decoder
  // reported.
  gint controls[kControlCount];
  gboolean autocrop;
  guint dmaTimeout;
  guint reconnectTimeoutMs;
  std::string* devicePath;
  gint videoStandard;
  gboolean signalPresent;

  // Streaming state.
  std::shared_ptr<Board>* board;
  std::shared_ptr<Claim>* claim;  // from start to stop, across reconnects
  CameraConfig config;
  gboolean sixtyHz;
  Negotiated negotiated;
  gboolean negotiatedOk;  // the board is prepared for `negotiated`; the capture starts on demand
  std::unique_ptr<Capture>* capture;
  CaptureStats* stats;
  // Set before the lock is taken and cleared under it; see unlock.
  gint flushing;  // atomic: set by unlock from any thread
  gint64 lastFailureWarning;
  // Sum of dropped and failed frames at the last QoS message; start resets it together with the
  // counters.
  uint64_t reportedDrops;

  // From the allocation query.
  GstBufferPool* pool;  // decoded frames; null for raw
  GstVideoInfo info;
  gboolean videoMeta;  // downstream reads GstVideoMeta

  // Offsets in the board's frame sequence across captures.
  gboolean newCapture;  // the next frame is the first of a new capture
  gboolean haveOffset;
  uint64_t lastOffset;
  int64_t offsetBase;  // added to a capture's own sequence
  GstClockTime lastPts;
  GstBuffer* pendingField;  // raw: the second field of the last frame
  GstClockTime lastFieldPts;
};

G_DEFINE_TYPE(GstKordalSrc, gst_kordal_src, GST_TYPE_PUSH_SRC)

namespace {

// The pointer is borrowed and is null before start, after stop and between the attempts of
// reconnect. Code that keeps the board longer copies the shared_ptr instead, as startCapture does.
Board* boardOf(GstKordalSrc* self) {
  return self->board->get();
}

// One frame lasts 33366666 ns at 30000/1001 frames per second, rounded down by the scaling, and
// 40000000 ns at 25.
GstClockTime frameDuration(GstKordalSrc* self) {
  return self->sixtyHz ? gst_util_uint64_scale(GST_SECOND, 1001, 30000) : GST_SECOND / 25;
}

// Reads every control back from the decoder, so the properties show what it took.
void readBack(GstKordalSrc* self) {
  Board* b = boardOf(self);
  for (int i = 0; i < kControlCount; ++i) {
    int32_t value = 0;
    if (KORDAL_GetControl(b->handle(), KORDAL_Control(i), &value) == 0) self->controls[i] = value;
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
  KORDAL_SetControl(h, KORDAL_Control(i), self->controls[i], nullptr);
  int32_t value = 0;
  if (KORDAL_GetControl(h, KORDAL_Control(i), &value) == 0) self->controls[i] = value;
}

void applyOtherSettings(GstKordalSrc* self) {
  hKORDAL h = boardOf(self)->handle();
  for (int i = 0; i < kControlCount; ++i)
    if (!inConfigRecord(KORDAL_Control(i))) applyControl(self, i);
  if (self->dmaTimeout != 0) KORDAL_SetDMATimeout(h, self->dmaTimeout);
}

void fillConfig(GstKordalSrc* self, CameraConfig* c) {
  c->inputChannel = self->input;
  c->brightness = uint32_t(self->controls[KORDAL_CONTROL_BRIGHTNESS]);
  c->contrast = self->controls[KORDAL_CONTROL_CONTRAST];
  c->saturation = self->controls[KORDAL_CONTROL_SATURATION];
  c->hue = self->controls[KORDAL_CONTROL_HUE];
}

// Counts what the board transfers, not the output picture: RGB output also starts from 2 bytes per
// pixel. A 768x576 frame takes 884736 bytes, or 442368 in grey.
uint32_t frameBytes(const Negotiated& n) {
  return n.width * n.height * (n.format == OutputFormat::kGray ? 1 : 2);
}

bool snapsWithoutCopy(GstKordalSrc* self, uint32_t frameSize) {
  // The CardBus board snaps only into page-aligned buffers; its pool's later buffers are aligned
  // only when the frame size is a page multiple.
  if (boardOf(self)->family() != KORDAL_FAMILY_PELLIX) return true;
  // With 4096-byte pages, 768x576 raw is 884736 bytes, exactly 216 pages, and can be snapped.
  // 720x576 is 829440 bytes, 202.5 pages, so that size goes through the continuous grab.
  return frameSize % uint32_t(sysconf(_SC_PAGESIZE)) == 0;
}

// Raw frames come from locked snap buffers where the board allows it; everything else from
// the continuous grab.
bool snaps(GstKordalSrc* self) {
  return self->negotiated.format == OutputFormat::kRaw &&
         snapsWithoutCopy(self, frameBytes(self->negotiated));
}

// Prepares the board for the negotiated format and geometry. Returns 0 or the SDK's code.
uint32_t prepare(GstKordalSrc* self) {
  // Works on a copy, so a refused prepare leaves the last accepted configuration in place.
  CameraConfig c = self->config;
  fillConfig(self, &c);
  // Both windows get the negotiated size, so the result is the same whichever standard the board
  // finds on its input.
  for (SnapData* w : {&c.snapDataNTSC, &c.snapDataPAL}) {
    w->xPixels = self->negotiated.width;
    w->yPixels = self->negotiated.height;
    w->monochrome = self->negotiated.format == OutputFormat::kGray ? 1 : 0;
    w->interlaced = 1;
  }
  hKORDAL h = boardOf(self)->handle();
  // startCapture asks snaps() again with the same negotiated values, so the board is prepared for
  // the kind of capture that is then created. Both places must keep using the same test.
  const uint32_t code = snaps(self) ? KORDAL_PrepareSnap(h, &c) : KORDAL_PrepareGrab(h, &c);
  if (code == 0) self->config = c;
  return code;
}

// Called with the lock held.
uint32_t startCapture(GstKordalSrc* self) {
  CaptureParams p;
  p.board = *self->board;
  p.format = self->negotiated.format;
  p.width = self->negotiated.width;
  p.height = self->negotiated.height;
  p.frameSize = frameBytes(self->negotiated);
  p.outputSize = p.format == OutputFormat::kRaw ? p.frameSize : self->negotiated.size;
  p.outputStride = self->negotiated.stride;
  p.frameDuration = frameDuration(self);
  p.pool = self->pool;
  p.info = self->info;
  if (p.format != OutputFormat::kRaw && GST_VIDEO_INFO_FORMAT(&p.info) == GST_VIDEO_FORMAT_UNKNOWN)
    // No allocation step came (nothing downstream answered): the plain layout of the caps.
    gst_video_info_set_format(&p.info,
                              p.format == OutputFormat::kRgb ? GST_VIDEO_FORMAT_RGBx : GST_VIDEO_FORMAT_GRAY8,
                              p.width, p.height);
  p.maxWrappedOut =
      (boardOf(self)->family() == KORDAL_FAMILY_PELLIX ? kPellixPoolBuffers : kLumoraPoolBuffers) - 1;
  p.element = GST_ELEMENT(self);
  p.stats = self->stats;
  *self->capture = snaps(self) ? makeSnapCapture(p) : makeGrabCapture(p);
  if (g_atomic_int_get(&self->flushing)) (*self->capture)->flush();
  const uint32_t code = (*self->capture)->start();
  if (code != 0) self->capture->reset();
  self->newCapture = TRUE;
  return code;
}

// May be called with no capture, so error paths can use it freely. The capture is stopped before
// it is destroyed.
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

// Posts only when the number of lost frames has changed since the last message. Three frames lost
// between two deliveries therefore give one message, whose statistics count all losses since
// start.
void postQos(GstKordalSrc* self, GstClockTime pts) {
  const uint64_t dropped = self->stats->dropped + self->stats->failed;
  if (dropped == self->reportedDrops) return;
  self->reportedDrops = dropped;
  GstMessage* qos = gst_message_new_qos(GST_OBJECT(self), TRUE, pts, pts, pts, frameDuration(self));
  gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, self->stats->delivered, dropped);
  gst_element_post_message(GST_ELEMENT(self), qos);
}

// Lets through at most one warning per second, so a board that fails on every frame does not flood
// the bus. A stored time of 0 means no warning has been given yet.
void warnFailedFrames(GstKordalSrc* self) {
  const gint64 now = g_get_monotonic_time();
  if (self->lastFailureWarning != 0 && now - self->lastFailureWarning < G_USEC_PER_SEC) return;
  self->lastFailureWarning = now;
  GST_ELEMENT_WARNING(self, RESOURCE, READ, ("The board reported failed frames"),
                      ("%" G_GUINT64_FORMAT " failed so far", uint64_t(self->stats->failed)));
}

bool boardPresent(GstKordalSrc* self) {
  std::lock_guard<std::mutex> lock(*self->lock);
  return boardOf(self) != nullptr && boardAnswers(boardOf(self)->handle());
}

// The board stopped answering: reopen it in the same slot until it comes back or the
// reconnect time runs out. Frames still downstream keep the old handle until they are freed.
// The lock is taken only to swap the board, so properties answer meanwhile (a control set now
// is kept and applied when the board is back).
bool reconnect(GstKordalSrc* self) {
  uint32_t slot, timeoutMs;
  {
    std::lock_guard<std::mutex> lock(*self->lock);
    slot = boardOf(self)->slot();
    timeoutMs = self->reconnectTimeoutMs;
    stopCapture(self);
    self->board->reset();
  }
  GST_ELEMENT_WARNING(self, RESOURCE, READ, ("The frame-grabber board stopped delivering frames"),
                      ("board in slot %u lost; waiting up to %u ms for it to come back", slot, timeoutMs));
  const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  while (g_get_monotonic_time() < deadline && !g_atomic_int_get(&self->flushing)) {
    g_usleep(50000);
    OpenResult opened = Board::open(-1, int32_t(slot), *self->claim);
    if (!opened.board) continue;
    std::lock_guard<std::mutex> lock(*self->lock);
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

// Places a frame in the board's sequence (OFFSET, OFFSET_END) and marks a gap with DISCONT.
void stampFrame(GstKordalSrc* self, GstBuffer* buffer) {
  const GstClockTime pts = GST_BUFFER_PTS(buffer), frame = frameDuration(self);
  const uint64_t sequence = GST_BUFFER_OFFSET(buffer);
  if (self->newCapture) {
    // A new capture counts from 0 again: it goes on where the last one stopped, plus the frames
    // the board showed while none was captured (a reconnect, a renegotiation).
    uint64_t first = 0;
    if (self->haveOffset) {
      uint64_t missed = 0;
      if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->lastPts) && pts > self->lastPts)
        missed = (pts - self->lastPts + frame / 2) / frame;
      first = self->lastOffset + std::max<uint64_t>(missed, 1);
    }
    self->offsetBase = int64_t(first) - int64_t(sequence);
    self->newCapture = FALSE;
  }
  const uint64_t offset = uint64_t(std::max<int64_t>(self->offsetBase + int64_t(sequence), 0));
  if (!self->haveOffset || offset != self->lastOffset + 1)
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  self->haveOffset = TRUE;
  self->lastOffset = offset;
  self->lastPts = pts;
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + 1;
  GST_BUFFER_DURATION(buffer) = frame;
}

// A raw frame holds its two fields one after the other: each goes out as a buffer of its own
// over the same memory, top field first. Returns the top; the bottom waits in pendingField.
GstBuffer* splitFields(GstKordalSrc* self, GstBuffer* frame) {
  const Negotiated& n = self->negotiated;
  const gsize fieldSize = n.size;
  const GstClockTime half = GST_BUFFER_DURATION(frame) / 2;
  GstBuffer* fields[2];
  for (int f = 0; f < 2; ++f) {
    GstBuffer* b = gst_buffer_copy_region(frame, GstBufferCopyFlags(GST_BUFFER_COPY_ALL),
                                          gsize(f) * fieldSize, fieldSize);
    GST_BUFFER_DURATION(b) = half;
    GST_BUFFER_OFFSET(b) = GST_BUFFER_OFFSET(frame);
    GST_BUFFER_OFFSET_END(b) = GST_BUFFER_OFFSET_END(frame);
    if (f == 1) {
      GST_BUFFER_FLAG_UNSET(b, GST_BUFFER_FLAG_DISCONT);
      if (GST_BUFFER_PTS_IS_VALID(frame)) GST_BUFFER_PTS(b) = GST_BUFFER_PTS(frame) + half;
    } else if (GST_BUFFER_PTS_IS_VALID(b) && GST_CLOCK_TIME_IS_VALID(self->lastFieldPts) &&
               GST_BUFFER_PTS(b) <= self->lastFieldPts) {
      // A frame stamped less than a field after the last (delivery jitter) must not go
      // before that frame's second field.
      GST_BUFFER_PTS(b) = self->lastFieldPts + 1;
    }
    self->lastFieldPts = GST_BUFFER_PTS(b);
    GST_BUFFER_FLAG_SET(b, GST_VIDEO_BUFFER_FLAG_INTERLACED);
    GST_BUFFER_FLAG_SET(b, f == 0 ? GST_VIDEO_BUFFER_FLAG_TOP_FIELD : GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD);
    if (self->videoMeta) {
      gsize offset[GST_VIDEO_MAX_PLANES] = {0};
      gint stride[GST_VIDEO_MAX_PLANES] = {n.stride};
      gst_buffer_add_video_meta_full(
          b,
          GstVideoFrameFlags(GST_VIDEO_FRAME_FLAG_INTERLACED |
                             (f == 0 ? GST_VIDEO_FRAME_FLAG_TOP_FIELD : GST_VIDEO_FRAME_FLAG_BOTTOM_FIELD)),
          GST_VIDEO_FORMAT_YVYU, n.width, n.height, 1, offset, stride);  // the frame's height, as the caps
    }
    fields[f] = b;
  }
  gst_buffer_unref(frame);
  self->pendingField = fields[1];
  return fields[0];
}

// Property changes that would change the open board are refused while it is open.
bool boardFixed(GstKordalSrc* self, const char* name) {
  GST_OBJECT_LOCK(self);
  const GstState state = GST_STATE(self);
  GST_OBJECT_UNLOCK(self);
  if (state <= GST_STATE_READY) return false;
  GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("'%s' cannot change while the board is open", name),
                      ("set it in the NULL or READY state"));
  return true;
}

// --- GObject ---

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = GST_KORDAL_SRC(object);
  if ((id == PROP_DEVICE || id == PROP_SLOT) && boardFixed(self, pspec->name)) return;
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
        g_value_set_enum(value, self->videoStandard);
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
  delete self->claim;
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
  *self->claim = opened.claim;
  *self->devicePath = opened.board->devicePath();
  self->stats->reset();
  self->reportedDrops = 0;
  self->lastFailureWarning = 0;
  self->haveOffset = FALSE;
  self->negotiatedOk = FALSE;
  self->lastPts = self->lastFieldPts = GST_CLOCK_TIME_NONE;
  KORDAL_DefaultConfig(&self->config);
  fillConfig(self, &self->config);
  hKORDAL h = opened.board->handle();
  // A first prepare detects the standard, which fixes the frame rate offered in the caps.
  uint32_t code = KORDAL_PrepareSnap(h, &self->config);
  if (code == 0 && self->autocrop) {
    code = KORDAL_AutoCrop(h, &self->config, 0, kLumaThreshold);
    if (code != 0)
      GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("Automatic cropping failed"),
                          ("%s", client::describe(code).c_str()));
    code = 0;
  }
  if (code != 0) {
    const std::string why = client::describe(code);
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The board did not accept its configuration: %s", why.c_str()), (nullptr));
    self->board->reset();
    self->claim->reset();
    self->devicePath->clear();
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
  gst_clear_buffer(&self->pendingField);
  stopCapture(self);
  if (self->pool != nullptr) gst_object_unref(self->pool);
  self->pool = nullptr;
  self->board->reset();
  self->claim->reset();
  self->devicePath->clear();  // the path of the open board: none now
  return TRUE;
}

GstCaps* getCaps(GstBaseSrc* src, GstCaps* filter) {
  auto* self = GST_KORDAL_SRC(src);
  GstCaps* caps;
  {
    std::lock_guard<std::mutex> lock(*self->lock);
    Board* b = boardOf(self);
    caps = b != nullptr ? boardCaps(b->family(), activeWindow(self->config), self->sixtyHz) : templateCaps();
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
  SnapData window;
  bool sixtyHz;
  {
    std::lock_guard<std::mutex> lock(*self->lock);
    window = activeWindow(self->config);
    sixtyHz = self->sixtyHz;
  }
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "width", int(window.xPixels != 0 ? window.xPixels : 768));
  gst_structure_fixate_field_nearest_int(s, "height", int(window.yPixels != 0 ? window.yPixels : 576));
  gint width = 0, height = 0, num = 1, den = 1;
  if (window.xActive != 0 && gst_structure_get_int(s, "width", &width) &&
      gst_structure_get_int(s, "height", &height))
    pixelAspect(window, sixtyHz, width, height, &num, &den);
  if (gst_structure_has_field(s, "pixel-aspect-ratio"))
    gst_structure_fixate_field_nearest_fraction(s, "pixel-aspect-ratio", num, den);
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
  gst_clear_buffer(&self->pendingField);
  stopCapture(self);
  self->negotiated = n;
  self->negotiatedOk = FALSE;
  const uint32_t code = prepare(self);
  const SnapData& w = activeWindow(self->config);
  if (code == 0 && (w.xPixels != n.width || w.yPixels != n.height)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The board cannot deliver %ux%u", n.width, n.height),
                      ("the decoder took %ux%u", w.xPixels, w.yPixels));
    return FALSE;
  }
  if (code != 0) {
    const std::string why = client::describe(code);
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                      ("The board could not capture %ux%u frames: %s", n.width, n.height, why.c_str()),
                      (nullptr));
    return FALSE;
  }
  self->negotiatedOk = TRUE;
  gst_base_src_set_blocksize(src, guint(n.size));
  return TRUE;
}

// Decoded frames go into downstream's pool when it offers one (with video meta when it reads
// it, so a pool of its own layout serves); raw frames are the board's own memory, described by
// a video meta when downstream reads one.
gboolean decideAllocation(GstBaseSrc* src, GstQuery* query) {
  auto* self = GST_KORDAL_SRC(src);
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(query, &caps, nullptr);
  GstVideoInfo info;
  if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return FALSE;
  const gboolean videoMeta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  GstBufferPool* pool = nullptr;
  guint size = guint(info.size), min = kPoolMinBuffers, max = 0;
  const bool raw = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_YVYU;
  if (!raw && gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    size = std::max(size, guint(info.size));
    min = std::max(min, kPoolMinBuffers);
    if (max != 0) max = std::max(max, min);
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (videoMeta) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    if (!gst_buffer_pool_set_config(pool, config)) {
      // Its layout is not one our frames can take: ours instead.
      gst_object_unref(pool);
      pool = nullptr;
    } else if (!videoMeta) {
      // Without video meta downstream assumes the default layout; a pool of another stride is not ours to
      // fill.
      GstBuffer* probe = nullptr;
      if (gst_buffer_pool_set_active(pool, TRUE) &&
          gst_buffer_pool_acquire_buffer(pool, &probe, nullptr) == GST_FLOW_OK) {
        GstVideoMeta* meta = gst_buffer_get_video_meta(probe);
        const bool plain = meta == nullptr || meta->stride[0] == GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        gst_buffer_unref(probe);
        if (!plain) {
          gst_buffer_pool_set_active(pool, FALSE);
          gst_object_unref(pool);
          pool = nullptr;
        }
      }
    }
  }
  if (pool == nullptr) {
    pool = raw ? gst_buffer_pool_new() : gst_video_buffer_pool_new();
    min = kPoolMinBuffers;
    max = 0;
    size = guint(info.size);
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (!raw) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_set_config(pool, config);
  }
  if (gst_query_get_n_allocation_pools(query) > 0)
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
  else
    gst_query_add_allocation_pool(query, pool, size, min, max);
  std::lock_guard<std::mutex> lock(*self->lock);
  if (self->pool != nullptr) gst_object_unref(self->pool);
  self->pool = raw ? nullptr : GST_BUFFER_POOL(gst_object_ref(pool));
  self->info = info;
  self->videoMeta = videoMeta;
  gst_object_unref(pool);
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
  // The flag has to be set before taking the lock. reconnect holds the lock for as long as it
  // waits for the board and leaves early only on this flag; the other order would block here until
  // its time ran out.
  g_atomic_int_set(&self->flushing, TRUE);
  std::lock_guard<std::mutex> lock(*self->lock);
  if (*self->capture) (*self->capture)->flush();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* src) {
  auto* self = GST_KORDAL_SRC(src);
  std::lock_guard<std::mutex> lock(*self->lock);
  // Cleared under the lock together with resuming the capture, so startCapture cannot see one
  // without the other.
  g_atomic_int_set(&self->flushing, FALSE);
  if (*self->capture) (*self->capture)->resume();
  return TRUE;
}

GstFlowReturn create(GstPushSrc* src, GstBuffer** out) {
  auto* self = GST_KORDAL_SRC(src);
  if (self->pendingField != nullptr) {
    *out = self->pendingField;
    self->pendingField = nullptr;
    return GST_FLOW_OK;
  }
  for (;;) {
    Capture* capture = self->capture->get();
    if (capture == nullptr) {
      if (g_atomic_int_get(&self->flushing)) return GST_FLOW_FLUSHING;
      if (!self->negotiatedOk) return GST_FLOW_NOT_NEGOTIATED;
      // Started here rather than in set_caps: the allocation step, which comes after, chooses
      // the pool the frames go into.
      uint32_t code;
      {
        std::lock_guard<std::mutex> lock(*self->lock);
        code = boardOf(self) != nullptr ? startCapture(self) : uint32_t(KORDAL_ERR_NO_DEVICE);
      }
      if (code != 0) {
        const std::string why = client::describe(code);
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("The board did not start capturing: %s", why.c_str()),
                          (nullptr));
        return GST_FLOW_ERROR;
      }
      continue;
    }
    GstBuffer* buffer = nullptr;
    NextResult r = capture->next(&buffer, kLostAfterMs);
    // A removed board shows as failed frames or none (the captures probe it while good
    // frames arrive, in case a driver hands over stale ones).
    if (r == NextResult::kFailed && !boardPresent(self)) r = NextResult::kLost;
    switch (r) {
      case NextResult::kFrame:
        stampFrame(self, buffer);
        ++self->stats->delivered;
        postQos(self, GST_BUFFER_PTS(buffer));
        *out = self->negotiated.format == OutputFormat::kRaw ? splitFields(self, buffer) : buffer;
        return GST_FLOW_OK;
      case NextResult::kFlushing:
        return GST_FLOW_FLUSHING;
      case NextResult::kFailed:
        if (self->stats->failed > 0) warnFailedFrames(self);
        continue;
      case NextResult::kLost: {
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
  // The picture controls, their names, ranges and defaults as the SDK's control query gives them.
  for (const KORDAL_ControlInfo& c : client::controls()) {
    gchar* blurb = g_strdup_printf("%s, from %d to %d (default %d); reads back what the decoder took",
                                   c.label, c.minimum, c.maximum, c.defaultValue);
    g_object_class_install_property(
        object, PROP_CONTROL_FIRST + guint(c.control),
        g_param_spec_int(g_intern_string(c.name), g_intern_string(c.label), g_intern_string(blurb), c.minimum,
                         c.maximum, c.defaultValue, GParamFlags(rw & ~G_PARAM_STATIC_STRINGS)));
    g_free(blurb);
  }
  g_object_class_install_property(
      object, PROP_AUTOCROP,
      g_param_spec_boolean("autocrop", "Autocrop", "Detect the active picture window at start", FALSE,
                           rwReady));
  g_object_class_install_property(
      object, PROP_DMA_TIMEOUT,
      g_param_spec_uint(
          "dma-timeout", "DMA time-out",
          "How long the driver waits for a frame's transfer, in milliseconds (the boards start at "
          "1000); 0 keeps the driver's",
          0, G_MAXUINT, 0, rw));
  g_object_class_install_property(
      object, PROP_RECONNECT_TIMEOUT,
      g_param_spec_uint("reconnect-timeout", "Reconnect time-out",
                        "Milliseconds to wait for a removed board to come back", 0, 600000, 5000, rw));
  g_object_class_install_property(
      object, PROP_DEVICE_PATH,
      g_param_spec_string("device-path", "Device path",
                          "Device interface path of the open board; empty when none is open", "", ro));
  g_object_class_install_property(
      object, PROP_VIDEO_STANDARD,
      g_param_spec_enum("video-standard", "Video standard", "Standard the decoder detected",
                        videoStandardType(), 0, ro));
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
  base->decide_allocation = decideAllocation;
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
  for (const KORDAL_ControlInfo& c : client::controls()) self->controls[c.control] = c.defaultValue;
  self->autocrop = FALSE;
  self->dmaTimeout = 0;
  self->reconnectTimeoutMs = 5000;
  self->devicePath = new std::string;
  self->board = new std::shared_ptr<Board>;
  self->claim = new std::shared_ptr<Claim>;
  self->capture = new std::unique_ptr<Capture>;
  self->stats = new CaptureStats;
  self->config = CameraConfig{};
  self->pool = nullptr;
  gst_video_info_init(&self->info);
  self->videoMeta = FALSE;
  self->pendingField = nullptr;
  self->lastPts = GST_CLOCK_TIME_NONE;
  self->lastFieldPts = GST_CLOCK_TIME_NONE;
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
