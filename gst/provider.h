// SPDX-License-Identifier: LGPL-2.1-or-later
// The device provider: lists the frame-grabber boards for device monitors and automatic
// source selection, each able to make a kordalsrc for itself.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KORDAL_DEVICE_PROVIDER (gst_kordal_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstKordalDeviceProvider, gst_kordal_device_provider, GST, KORDAL_DEVICE_PROVIDER,
                     GstDeviceProvider)

#define GST_TYPE_KORDAL_DEVICE (gst_kordal_device_get_type())
G_DECLARE_FINAL_TYPE(GstKordalDevice, gst_kordal_device, GST, KORDAL_DEVICE, GstDevice)

G_END_DECLS
