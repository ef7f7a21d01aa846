// SPDX-License-Identifier: LGPL-2.1-or-later
#include "caps.h"

#include <gst/video/video.h>

#include <numeric>
#include <string_view>

namespace kordalgst {
namespace {

// What the boards take. The decoder's horizontal prescale holds at most 63 and its vertical
// scale 16 bits, so a line or a frame shrinks at most 64-fold; the capture engines take lines
// of up to 2048 pixels and 1200 lines (PCI-Express), 1024 pixels and 320 lines a field (CardBus).
// Monochrome frames carry two rows in the bytes of one line of the 4:2:2 frame.
constexpr int kLumoraMaxWidth = 2048, kLumoraMaxLines = 1200;
constexpr int kPellixMaxWidth = 1024, kPellixMaxFieldLines = 320;
constexpr int kMaxShrink = 64;
// The full decoder window, before any cropping: 704 samples of 576 or 480 lines.
constexpr uint32_t kFullLine = 704;

int roundUp(int v, int step) {
  return (v + step - 1) / step * step;
}

void setRange(GstStructure* s, const char* field, int min, int max, int step) {
  GValue range = G_VALUE_INIT;
  g_value_init(&range, GST_TYPE_INT_RANGE);
  // GStreamer requires both ends of a stepped range to be multiples of the step.
  gst_value_set_int_range_step(&range, min, max, step);
  gst_structure_set_value(s, field, &range);
  g_value_unset(&range);
}

void setRates(GstStructure* s, int which) {  // 0: 50 Hz, 1: 60 Hz, 2: both
  GValue list = G_VALUE_INIT, rate = G_VALUE_INIT;
  g_value_init(&list, GST_TYPE_LIST);
  g_value_init(&rate, GST_TYPE_FRACTION);
  if (which != 1) {
    gst_value_set_fraction(&rate, 25, 1);
    // The list stores a copy, so the same value can be set again for the second rate.
    gst_value_list_append_value(&list, &rate);
  }
  if (which != 0) {
    gst_value_set_fraction(&rate, 30000, 1001);
    gst_value_list_append_value(&list, &rate);
  }
  gst_structure_set_value(s, "framerate", &list);
  g_value_unset(&rate);
  g_value_unset(&list);
}

constexpr OutputFormat kFormats[] = {OutputFormat::kRgb, OutputFormat::kGray, OutputFormat::kRaw};

const char* formatName(OutputFormat f) {
  switch (f) {
    case OutputFormat::kRgb:
      return "RGBx";
    case OutputFormat::kGray:
      return "GRAY8";
    case OutputFormat::kRaw:
      return "YVYU";
  }
  return "";
}

void append(GstCaps* caps, OutputFormat f, const SizeLimits& l, int rates) {
  GstStructure* s = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, formatName(f), nullptr);
  setRange(s, "width", l.minWidth, l.maxWidth, l.widthStep);
  setRange(s, "height", l.minHeight, l.maxHeight, 2);
  setRates(s, rates);
  // The shape follows from the scaling (fixate computes it); a ratio asked for downstream is
  // taken as it is.
  gst_structure_set(s, "pixel-aspect-ratio", GST_TYPE_FRACTION_RANGE, 1, kMaxShrink, kMaxShrink, 1, nullptr);
  GstCapsFeatures* features = nullptr;
  if (f == OutputFormat::kRaw) {
    // The board's own 4:2:2 (Y, Cr, Y, Cb) keeps its two fields one after the other: each
    // goes downstream as a buffer of its own, top field first, in the video range of BT.601.
    gst_structure_set(s, "interlace-mode", G_TYPE_STRING, "alternate", "colorimetry", G_TYPE_STRING, "bt601",
                      nullptr);
    features = gst_caps_features_new(GST_CAPS_FEATURE_FORMAT_INTERLACED, nullptr);
  } else {
    // Decoded pictures are woven frames, full range (grey is stretched from the video range).
    gst_structure_set(s, "interlace-mode", G_TYPE_STRING, "interleaved", "field-order", G_TYPE_STRING,
                      "top-field-first", nullptr);
  }
  gst_caps_append_structure_full(caps, s, features);
}

SnapData fullWindow(bool sixtyHz) {
  SnapData w{};
  w.xActive = kFullLine;
  w.yActive = sixtyHz ? 480 : 576;
  return w;
}

}  // namespace

SizeLimits sizeLimits(int32_t family, OutputFormat format, const SnapData& window) {
  SizeLimits l{};
  const bool mono = format == OutputFormat::kGray;
  // The monochrome path rounds widths up to a multiple of 4, so only those come out as asked.
  l.widthStep = mono ? 4 : 2;
  const bool pellix = family == KORDAL_FAMILY_PELLIX;
  l.minWidth = std::max(l.widthStep, roundUp(int(window.xActive) / kMaxShrink + 1, l.widthStep));
  l.maxWidth = (pellix ? kPellixMaxWidth : kLumoraMaxWidth) / l.widthStep * l.widthStep;
  l.minHeight = std::max(2, roundUp(int(window.yActive) / kMaxShrink + 1, 2));
  if (pellix)
    l.maxHeight = kPellixMaxFieldLines * (mono ? 4 : 2);
  else
    l.maxHeight = kLumoraMaxLines * (mono ? 2 : 1);
  return l;
}

GstCaps* templateCaps() {
  GstCaps* caps = gst_caps_new_empty();
  // Either family, either standard: the widest of each range.
  for (OutputFormat f : kFormats) {
    SizeLimits l = sizeLimits(KORDAL_FAMILY_LUMORA, f, fullWindow(true));
    const SizeLimits pal = sizeLimits(KORDAL_FAMILY_LUMORA, f, fullWindow(false));
    l.minHeight = std::min(l.minHeight, pal.minHeight);
    const SizeLimits pellix = sizeLimits(KORDAL_FAMILY_PELLIX, f, fullWindow(true));
    l.maxHeight = std::max(l.maxHeight, pellix.maxHeight);
    append(caps, f, l, 2);
  }
  return caps;
}

GstCaps* boardCaps(int32_t family, const SnapData& window, bool sixtyHz) {
  GstCaps* caps = gst_caps_new_empty();
  GstCaps* all = templateCaps();
  // Decoded first: what most pipelines can take.
  for (OutputFormat f : kFormats) append(caps, f, sizeLimits(family, f, window), sixtyHz ? 1 : 0);
  // A cropped window shrinks further than the full one; the template still bounds what is offered.
  GstCaps* offered = gst_caps_intersect_full(caps, all, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  gst_caps_unref(all);
  return offered;
}

void pixelAspect(const SnapData& window, bool sixtyHz, int width, int height, gint* num, gint* den) {
  // A pixel is (xActive / width) samples wide and (yActive / height) lines high; a sample is
  // 12/11 of a line's height at 50 Hz (768 / 704) and 10/11 at 60 Hz (640 / 704).
  const uint64_t sampleNum = sixtyHz ? 10 : 12, sampleDen = 11;
  uint64_t n = sampleNum * window.xActive * uint64_t(height);
  uint64_t d = sampleDen * uint64_t(width) * window.yActive;
  if (n == 0 || d == 0) {
    *num = *den = 1;
    return;
  }
  const uint64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  while (n > G_MAXINT || d > G_MAXINT) {
    n /= 2;
    d /= 2;
  }
  *num = gint(std::max<uint64_t>(n, 1));
  *den = gint(std::max<uint64_t>(d, 1));
}

bool parseCaps(const GstCaps* caps, Negotiated* out) {
  if (gst_caps_get_size(caps) != 1) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* format = gst_structure_get_string(s, "format");
  gint width = 0, height = 0;
  if (format == nullptr || !gst_structure_get_int(s, "width", &width) ||
      !gst_structure_get_int(s, "height", &height) || width <= 0 || height <= 0)
    return false;
  const std::string_view f(format);
  gsize rows = gsize(height);
  if (f == "RGBx") {
    out->format = OutputFormat::kRgb;
    out->stride = width * 4;
  } else if (f == "GRAY8") {
    out->format = OutputFormat::kGray;
    out->stride = GST_ROUND_UP_4(width);
  } else if (f == "YVYU") {
    if (height % 2 != 0) return false;
    out->format = OutputFormat::kRaw;
    out->stride = width * 2;
    rows = gsize(height) / 2;
  } else {
    return false;
  }
  out->width = uint32_t(width);
  out->height = uint32_t(height);
  out->size = gsize(out->stride) * rows;
  return true;
}

}  // namespace kordalgst
