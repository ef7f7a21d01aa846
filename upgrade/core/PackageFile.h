// SPDX-License-Identifier: LGPL-2.1-or-later
// A firmware package in a file of its own, for upgrading to firmware other than the built-in one.
//
// Layout (all integers little-endian):
//   0   magic "KRDLFWPK" (8 bytes)
//   8   u32 container version (1)
//   12  u32 item count (3)
//   16  three item headers of 8 bytes: u32 item id, u32 size; ids 135 (image), 134 (revision),
//       1135 (edition), in this order
//   40  the items' bytes, in the same order, without padding
//   end u32 CRC-32 (zlib) of every byte before it
// The items are exactly the built-in package's (see Package.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Package.h"

namespace upv {

constexpr char kPackageFileMagic[8] = {'K', 'R', 'D', 'L', 'F', 'W', 'P', 'K'};
constexpr uint32_t kPackageFileVersion = 1;
constexpr uint64_t kMaxPackageFileSize = 80ull << 20;

// The file's bytes, which the items point into; not copyable, so the items stay valid.
struct PackageFile {
  PackageFile() = default;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  std::vector<uint8_t> bytes;
  PackageItems items;
  uint32_t checkValue = 0;  // the container's CRC-32
};

enum class PackageFileError { None, Unreadable, Foreign, Damaged };

struct PackageFileStatus {
  PackageFileError error = PackageFileError::None;
  std::string problem;  // what is wrong, for the user
};

std::vector<uint8_t> encodePackageFile(std::span<const uint8_t> image, std::span<const uint8_t> revision,
                                       std::span<const uint8_t> edition);
// Reads and checks the container (magic, version, item table, sizes, check value).
PackageFileStatus readPackageFile(const std::string& path, PackageFile& out);
// The whole package as the card would take it: the items, the image's decompression, the
// image rules and the package's revision and edition against the image. "" when sound.
std::string packageProblem(const PackageItems& items, std::vector<uint8_t>* image = nullptr);

}  // namespace upv
