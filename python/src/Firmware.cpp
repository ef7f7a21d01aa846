// SPDX-License-Identifier: LGPL-2.1-or-later
// The card's running firmware as the upgrade utility reads it, over the SDK's C interface.
#include "Firmware.h"

#include "Device.h"
#include "Errors.h"
#include "kordal/client.h"

namespace kpy {

namespace {

// The card-version register of the register window and its flat-edition bit.
constexpr uint32_t kCardVersionRegister = 0x08;
constexpr uint64_t kCardVersionFlatBit = 1ull << 32;

}  // namespace

// Register access is switched on only for the card-version read and off again after it.
FirmwareInfo Device::firmware() {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  FirmwareInfo info;
  uint32_t revision = 0;
  checkCard(KORDAL_GetVersions(h, nullptr, nullptr, &revision, nullptr), "reading the firmware revision");
  checkCard(KORDAL_GetFirmwareImageID(h, &info.imageId), "reading the firmware image identifier");
  info.revision = kordal::client::revisionText(revision);
  info.image = KORDAL_ImageKindName(info.imageId);
  KORDAL_EnableMemoryAccess(h);
  uint64_t version = 0;
  const uint32_t code = noexp_KORDAL_ReadConf64(h, kCardVersionRegister, 0, &version);
  KORDAL_DisableMemoryAccess(h);
  if (code == KORDAL_ERR_OK)
    info.edition = KORDAL_EditionName((version & kCardVersionFlatBit) != 0 ? 1 : 0);
  else if (code != KORDAL_ERR_NOT_SUPPORTED)
    checkCard(code, "reading the card version");
  return info;
}

PackageInfo packageInfo() {
  return PackageInfo{KORDAL_PY_PACKAGE_REVISION, KORDAL_PY_PACKAGE_EDITION};
}

}  // namespace kpy
