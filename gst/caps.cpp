// SPDX-License-Identifier: LGPL-2.1-or-later
#include "caps.h"

namespace kordalgst {
namespace {

// The scaler's output sizes are even 12-bit values; the monochrome path rounds widths to 4.
constexpr int kMaxSize = 4094;

void setRange(GstStructure* s, const char* field, int min, int max, int step) {
  GValue range = G_VALUE_INIT;
  g_value_init(&range, GST_TYPE_INT_RANGE);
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

GstStructure* structure(const char* format, const char* interlace, int widthStep, int rates) {
  GstStructure* s =
      gst_structure_new("video/x-raw", "format", G_TYPE_STRING, format, "interlace-mode", G_TYPE_STRING,
                        interlace, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  setRange(s, "width", widthStep, kMaxSize - (widthStep - 2), widthStep);
  setRange(s, "height", 2, kMaxSize, 2);
  setRates(s, rates);
  if (std::string_view(interlace) != "progressive")
    gst_structure_set(s, "field-order", G_TYPE_STRING, "top-field-first", nullptr);
  return s;
}

GstCaps* makeCaps(int rates) {
  GstCaps* caps = gst_caps_new_empty();
  // Decoded first: what most pipelines can take. RGBx: the decoder writes red, green, blue, 0.
  gst_caps_append_structure(caps, structure("RGBx", "interleaved", 2, rates));
  gst_caps_append_structure(caps, structure("GRAY8", "interleaved", 4, rates));
  // The board's own 4:2:2 (Y, Cr, Y, Cb), the two fields one after the other in one buffer.
  gst_caps_append_structure(caps, structure("YVYU", "fields", 2, rates));
  return caps;
}

}  // namespace

GstCaps* templateCaps() {
  return makeCaps(2);
}
GstCaps* boardCaps(bool sixtyHz) {
  return makeCaps(sixtyHz ? 1 : 0);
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
  if (f == "RGBx") {
    out->format = OutputFormat::kRgb;
    out->stride = width * 4;
  } else if (f == "GRAY8") {
    out->format = OutputFormat::kGray;
    out->stride = GST_ROUND_UP_4(width);
  } else if (f == "YVYU") {
    out->format = OutputFormat::kRaw;
    out->stride = width * 2;
  } else {
    return false;
  }
  out->width = uint32_t(width);
  out->height = uint32_t(height);
  out->size = gsize(out->stride) * gsize(height);
  return true;
}

}  // namespace kordalgst
