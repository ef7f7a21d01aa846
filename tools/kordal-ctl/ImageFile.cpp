// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ImageFile.h"

#include <png.h>

#include <cstring>
#include <new>

#include "Board.h"

namespace ctl {
namespace {

// The io pointer is the string that pngBytes() registered. Running out of memory is turned into
// png_error(), which ends at the setjmp() there, so that no C++ exception travels through libpng's
// C code.
void appendToString(png_structp png, png_bytep data, png_size_t size) {
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

// Shifting puts the low byte first whatever the host's byte order: 54 becomes 36 00 00 00 in
// hexadecimal.
void putLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

// Copying with memcpy() means p need not be aligned.
uint32_t getLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

std::string pngBytes(const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // One test covers both failures, because info stays null when png could not be created.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw Failure{"cannot encode the PNG: out of memory"};
  }
  // A later libpng error comes back to this point with a non-zero value instead of returning from
  // the call that failed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Failure{"cannot encode the PNG"};
  }
  png_set_write_fn(png, &out, appendToString, nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Decoded pixels are the bytes red, green, blue, 0: drop the fourth.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Row y starts at element y * w, so pixels must hold at least w * h entries.
  for (uint32_t y = 0; y < h; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[size_t(y) * w]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string bmpBytes(const uint8_t* bitmap) {
  const uint32_t headerSize = getLe32(bitmap), width = getLe32(bitmap + 4), height = getLe32(bitmap + 8);
  uint16_t bitCount;
  std::memcpy(&bitCount, bitmap + 14, 2);
  // The signed comparison turns away zero sizes and also negative heights, which mark top-down
  // bitmaps.
  if (headerSize != 40 || (bitCount != 8 && bitCount != 32) || int32_t(width) <= 0 || int32_t(height) <= 0)
    throw Failure{"the SDK made a bitmap this tool cannot store"};
  // Rows are padded to four bytes: 5 pixels of 8 bits give (40 + 31) / 32 * 4 = 8. The 8-bit
  // palette is 256 entries of four bytes.
  const uint32_t stride = (bitCount * width + 31) / 32 * 4, palette = bitCount == 8 ? 1024 : 0;
  const size_t pixelBytes = size_t(height) * stride, fileSize = 14 + headerSize + palette + pixelBytes;
  std::string out = "BM";
  out.reserve(fileSize);
  putLe32(out, uint32_t(fileSize));
  putLe32(out, 0);
  // Where the pixels begin: 14 + 40 = 54 for 32 bits, and 1078 with the 8-bit palette.
  putLe32(out, 14 + headerSize + palette);
  out.append(reinterpret_cast<const char*>(bitmap), headerSize + palette);
  const size_t pixelsAt = out.size();
  out.append(reinterpret_cast<const char*>(bitmap) + headerSize + palette, pixelBytes);
  if (bitCount == 32)
    for (size_t i = pixelsAt; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

}  // namespace ctl
