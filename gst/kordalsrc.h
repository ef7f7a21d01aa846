// SPDX-License-Identifier: LGPL-2.1-or-later
// kordalsrc: a live video source for the frame-grabber boards.
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_KORDAL_SRC (gst_kordal_src_get_type())
G_DECLARE_FINAL_TYPE(GstKordalSrc, gst_kordal_src, GST, KORDAL_SRC, GstPushSrc)

G_END_DECLS
