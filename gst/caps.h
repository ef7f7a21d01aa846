// SPDX-License-Identifier: LGPL-2.1-or-later
// The caps kordalsrc offers and the geometry a negotiated caps asks for.
#pragma once

#include <gst/gst.h>

#include "capture.h"

namespace kordalgst {

// The sizes one board takes in one format, for the decoder window it captures from.
struct SizeLimits {
  int minWidth, maxWidth, widthStep;
  int minHeight, maxHeight;  // heights step by 2
};
SizeLimits sizeLimits(int32_t family, OutputFormat format, const SnapData& window);

// Every format at every size some board takes; framerate either standard's.
GstCaps* templateCaps();
// What this board takes: its standard's frame rate and its own size limits.
GstCaps* boardCaps(int32_t family, const SnapData& window, bool sixtyHz);

// The shape of a pixel when `window` (the sampled part of the line and the lines) is scaled to
// width x height: the full 4:3 line is 768 square pixels at 50 Hz and 640 at 60 Hz.
void pixelAspect(const SnapData& window, bool sixtyHz, int width, int height, gint* num, gint* den);

struct Negotiated {
  OutputFormat format = OutputFormat::kRgb;
  uint32_t width = 0, height = 0;
  gint stride = 0;  // output row stride in bytes
  gsize size = 0;   // output buffer size in bytes (raw: one field)
};

// Reads fixed caps; false when they are not ours.
bool parseCaps(const GstCaps* caps, Negotiated* out);

}  // namespace kordalgst
