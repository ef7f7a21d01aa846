// SPDX-License-Identifier: LGPL-2.1-or-later
// The plugin: registers kordalsrc and the device provider that lists the boards.
#include <gst/gst.h>

#include "kordalsrc.h"
#include "provider.h"

static gboolean pluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "kordalsrc", GST_RANK_NONE, GST_TYPE_KORDAL_SRC) &&
         gst_device_provider_register(plugin, "kordaldeviceprovider", GST_RANK_PRIMARY,
                                      GST_TYPE_KORDAL_DEVICE_PROVIDER);
}

#define PACKAGE "kordal"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kordal, "Frame-grabber board capture", pluginInit,
                  KORDAL_VERSION, "LGPL", "kordal", KORDAL_ORIGIN)
