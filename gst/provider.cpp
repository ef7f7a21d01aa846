// SPDX-License-Identifier: LGPL-2.1-or-later
#include "provider.h"

#include "caps.h"
#include "kordal/client.h"

namespace client = kordal::client;

// Turns the boards that the client library lists into GStreamer devices. A probe walks that list
// and builds one device per entry, with its name, properties and caps worked out from the entry
// alone. The slot kept in each device ties it to a source: creating an element and reconfiguring
// one both come down to setting the element's slot property.
struct _GstKordalDeviceProvider {
  GstDeviceProvider parent;
};

struct _GstKordalDevice {
  GstDevice parent;
  guint slot;
};

G_DEFINE_TYPE(GstKordalDeviceProvider, gst_kordal_device_provider, GST_TYPE_DEVICE_PROVIDER)
G_DEFINE_TYPE(GstKordalDevice, gst_kordal_device, GST_TYPE_DEVICE)

namespace {

// What a board of this family offers at either standard: the board is not opened to look (it
// may be in use), so the frame rate of the standard it sees is left open.
GstCaps* familyCaps(int32_t family) {
  GstCaps* caps = gst_caps_new_empty();
  for (bool sixtyHz : {false, true}) {
    SnapData window{};
    window.xActive = 704;
    window.yActive = sixtyHz ? 480 : 576;
    // gst_caps_merge takes ownership of both arguments, so only its result may be used afterwards.
    // The two passes offer 704x576 at 50 Hz, then 704x480 at 60 Hz.
    caps = gst_caps_merge(caps, kordalgst::boardCaps(family, window, sixtyHz));
  }
  return gst_caps_simplify(caps);
}

GstDevice* makeDevice(const client::BoardEntry& e) {
  gchar* name =
      g_strdup_printf("Frame-grabber board %u (slot %u, %s)", e.index, e.slot, client::familyName(e.family));
  GstStructure* props =
      gst_structure_new("kordal-device", "device.api", G_TYPE_STRING, "kordal", "device.path", G_TYPE_STRING,
                        e.devicePath.c_str(), "device.index", G_TYPE_UINT, e.index, "device.slot",
                        G_TYPE_UINT, e.slot, "device.family", G_TYPE_STRING, client::familyName(e.family),
                        "device.description", G_TYPE_STRING, e.description.c_str(), nullptr);
  GstCaps* caps = familyCaps(e.family);
  auto* device = GST_KORDAL_DEVICE(g_object_new(GST_TYPE_KORDAL_DEVICE, "display-name", name, "device-class",
                                                "Video/Source", "caps", caps, "properties", props, nullptr));
  // The slot is a plain field, not a property, so it can only be filled in once g_object_new has
  // run the instance init that zeroes it.
  device->slot = e.slot;
  // The device holds its own caps reference and its own copies of the structure and name, so the
  // local ones are released here.
  gst_caps_unref(caps);
  gst_structure_free(props);
  g_free(name);
  return GST_DEVICE(device);
}

GList* probe(GstDeviceProvider*) {
  GList* devices = nullptr;
  // Appending keeps the order of the board list. With no boards the result stays null, which is a
  // valid empty GList.
  for (const client::BoardEntry& e : client::listBoards()) devices = g_list_append(devices, makeDevice(e));
  return devices;
}

// By slot: the index of a board changes when another one is added before it.
GstElement* createElement(GstDevice* device, const gchar* name) {
  GstElement* src = gst_element_factory_make("kordalsrc", name);
  // g_object_set is variadic and converts nothing, so the cast settles the type that is passed.
  if (src != nullptr) g_object_set(src, "slot", gint(GST_KORDAL_DEVICE(device)->slot), nullptr);
  return src;
}

gboolean reconfigureElement(GstDevice* device, GstElement* element) {
  // FALSE tells the caller that this element cannot be switched to the device.
  if (g_strcmp0(GST_OBJECT_NAME(gst_element_get_factory(element)), "kordalsrc") != 0) return FALSE;
  g_object_set(element, "slot", gint(GST_KORDAL_DEVICE(device)->slot), nullptr);
  return TRUE;
}

}  // namespace

static void gst_kordal_device_provider_class_init(GstKordalDeviceProviderClass* klass) {
  auto* dp = GST_DEVICE_PROVIDER_CLASS(klass);
  // With no start or stop set, nothing here watches for boards coming and going.
  dp->probe = probe;
  gst_device_provider_class_set_static_metadata(dp, "Frame-grabber board provider", "Source/Video",
                                                "Lists the frame-grabber boards", "kordal");
}

static void gst_kordal_device_provider_init(GstKordalDeviceProvider*) {}

static void gst_kordal_device_class_init(GstKordalDeviceClass* klass) {
  auto* d = GST_DEVICE_CLASS(klass);
  d->create_element = createElement;
  d->reconfigure_element = reconfigureElement;
}

static void gst_kordal_device_init(GstKordalDevice* self) {
  self->slot = 0;
}
