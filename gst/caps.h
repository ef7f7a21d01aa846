// SPDX-License-Identifier: LGPL-2.1-or-later
// The caps kordalsrc offers and the geometry a negotiated caps asks for.
#pragma once

#include <gst/gst.h>

#include "capture.h"

namespace kordalgst {

// Every format at every size the decoder's scaler takes; framerate either standard's.
GstCaps* templateCaps();
// The same for a board whose standard is known: its frame rate only.
GstCaps* boardCaps(bool sixtyHz);

struct Negotiated {
  OutputFormat format = OutputFormat::kRgb;
  uint32_t width = 0, height = 0;
  gint stride = 0;  // output row stride in bytes
  gsize size = 0;   // output buffer size in bytes
};

// Reads fixed caps; false when they are not ours.
bool parseCaps(const GstCaps* caps, Negotiated* out);

}  // namespace kordalgst
