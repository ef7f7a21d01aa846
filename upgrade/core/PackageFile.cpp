// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PackageFile.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace upv {

namespace {

// 8 magic + 4 version + 4 count + 3 * 8 item headers = 40, the offset of the first item byte.
constexpr size_t kHeaderSize = 40;
constexpr uint32_t kItemIds[3] = {kImageResourceId, kRevisionResourceId, kEditionResourceId};

void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
// The top byte is widened to unsigned before its shift: 0x80 or more shifted by 24 does not fit a
// signed int.
uint32_t get32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t{at[3]} << 24);
}
uint32_t crc(const uint8_t* data, size_t size) {
  return uint32_t(crc32_z(crc32(0, nullptr, 0), data, size));
}

PackageFileStatus failed(PackageFileError error, std::string problem) {
  return {error, std::move(problem)};
}

}  // namespace

std::vector<uint8_t> encodePackageFile(std::span<const uint8_t> image, std::span<const uint8_t> revision,
                                       std::span<const uint8_t> edition) {
  std::vector<uint8_t> out(kPackageFileMagic, kPackageFileMagic + sizeof kPackageFileMagic);
  put32(out, kPackageFileVersion);
  put32(out, 3);
  const std::span<const uint8_t> items[3] = {image, revision, edition};
  for (int i = 0; i < 3; ++i) {
    put32(out, kItemIds[i]);
    put32(out, uint32_t(items[i].size()));
  }
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  // The CRC is computed before put32 appends it, so it covers everything but its own four bytes.
  put32(out, crc(out.data(), out.size()));
  return out;
}

PackageFileStatus readPackageFile(const std::string& path, PackageFile& out) {
  out.bytes.clear();
  out.items = {};
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) return failed(PackageFileError::Unreadable, "cannot read the package file: " + ec.message());
  if (!std::filesystem::is_regular_file(status))
    return failed(PackageFileError::Unreadable, "not a regular file");
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return failed(PackageFileError::Unreadable, "cannot read the package file: " + ec.message());
  if (size > kMaxPackageFileSize)
    return failed(PackageFileError::Foreign, "larger than 80 MiB: not a package");
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
    return failed(PackageFileError::Unreadable,
                  "cannot read the package file: " + std::string(std::strerror(errno)));
  if (size < sizeof kPackageFileMagic ||
      std::memcmp(bytes.data(), kPackageFileMagic, sizeof kPackageFileMagic) != 0)
    return failed(PackageFileError::Foreign, "not a firmware package (no KRDLFWPK magic)");
  // From 44 bytes on, the item table (offsets 16 to 39) and the trailing CRC can be read without
  // further bounds checks.
  if (size < kHeaderSize + 4) return failed(PackageFileError::Damaged, "cut short in its header");
  if (uint32_t version = get32(&bytes[8]); version != kPackageFileVersion)
    return failed(PackageFileError::Foreign,
                  "package format version " + std::to_string(version) + "; this program reads version 1");
  if (get32(&bytes[12]) != 3) return failed(PackageFileError::Damaged, "the item count is not 3");
  // Summed in 64 bits so that large item sizes cannot wrap round to the file's size. Items of 100,
  // 14 and 2 bytes need 44 + 116 = 160 bytes; the exact match below keeps the spans inside the
  // buffer.
  uint64_t total = kHeaderSize + 4;
  uint32_t sizes[3];
  for (int i = 0; i < 3; ++i) {
    if (get32(&bytes[16 + 8 * i]) != kItemIds[i])
      return failed(PackageFileError::Damaged,
                    "item " + std::to_string(i + 1) + " is not item " + std::to_string(kItemIds[i]));
    sizes[i] = get32(&bytes[20 + 8 * i]);
    total += sizes[i];
  }
  if (total != size)
    return failed(PackageFileError::Damaged,
                  "the items need " + std::to_string(total) + " bytes; the file has " + std::to_string(size));
  uint32_t stored = get32(&bytes[size - 4]);
  if (crc(bytes.data(), size - 4) != stored) return failed(PackageFileError::Damaged, "check value mismatch");
  // No item is set before this point, so a failed read leaves them all empty. The bytes move first
  // because the spans must point into the buffer `out` owns.
  out.bytes = std::move(bytes);
  out.checkValue = stored;
  const uint8_t* at = out.bytes.data() + kHeaderSize;
  out.items.image = std::span<const uint8_t>(at, sizes[0]);
  out.items.revision = std::span<const uint8_t>(at + sizes[0], sizes[1]);
  out.items.edition = std::span<const uint8_t>(at + sizes[0] + sizes[1], sizes[2]);
  return {};
}

std::string packageProblem(const PackageItems& items, std::vector<uint8_t>* imageOut) {
  switch (checkPackageItems(items)) {
    case PackageError::None:
      break;
    case PackageError::RevisionTooLong:
      return "the revision text is longer than 259 characters";
    case PackageError::ImageMissing:
      return "the firmware image item is missing";
    case PackageError::RevisionMissing:
      return "the revision text item is missing";
    case PackageError::EditionMissing:
      return items.edition && !items.edition->empty()
                 ? "the edition flag item holds " + std::to_string(items.edition->size()) +
                       " byte; it needs one UTF-16 code unit (2 bytes)"
                 : "the edition flag item is missing or empty";
  }
  std::vector<uint8_t> image;
  if (!decompressImage(*items.image, image))
    return "the firmware image does not decompress to its declared size of 4-64 MiB";
  std::string problem =
      imageProblem(image, readRevisionText(*items.revision), isFlatEditionFlag(*items.edition));
  if (!problem.empty()) return "the firmware image is not the package's: " + problem;
  if (imageOut != nullptr) *imageOut = std::move(image);
  return {};
}

}  // namespace upv
