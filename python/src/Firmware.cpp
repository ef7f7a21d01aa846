// SPDX-License-Identifier: LGPL-2.1-or-later
// The upgrade core's read-only side: the card's running firmware and the package's revision.
#include "Firmware.h"

#include "Device.h"
#include "Errors.h"
#include "FlashRegisters.h"
#include "Package.h"
#include "SdkDeviceApi.h"
#include "Texts.h"

namespace kpy {

namespace {

std::string ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

}  // namespace

// Register access is switched on only for the card-version read and off again after it.
FirmwareInfo Device::firmware() {
  std::lock_guard lock(mutex_);
  const hKORDAL h = handleLocked();
  upv::SdkDeviceApi api;
  FirmwareInfo info;
  uint32_t revision = 0;
  check(api.getFirmwareRevision(h, &revision), "reading the firmware revision");
  check(api.getFirmwareImageId(h, &info.imageId), "reading the firmware image identifier");
  info.revision = ascii(upv::formatRevision(revision));
  info.image = ascii(upv::imageIdName(info.imageId));
  api.enableMemoryAccess(h);
  uint64_t version = 0;
  const uint32_t code = api.readConf64(h, upv::CARD_VERSION_REG, 0, &version);
  api.disableMemoryAccess(h);
  if (code == KORDAL_ERR_OK)
    info.edition = (version & upv::kCardVersionFlatBit) != 0 ? "flat" : "regular";
  else if (code != KORDAL_ERR_NOT_SUPPORTED)
    fail(code, "reading the card version");
  return info;
}

PackageInfo packageInfo() {
  const upv::PackageItems items = upv::findEmbeddedPackage();
  if (upv::checkPackageItems(items) != upv::PackageError::None)
    failWithout(ErrorKind::General, "the module's firmware package is missing or incomplete");
  return PackageInfo{ascii(upv::readRevisionText(*items.revision)),
                     upv::isFlatEditionFlag(*items.edition) ? "flat" : "regular"};
}

}  // namespace kpy
