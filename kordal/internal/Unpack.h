// SPDX-License-Identifier: LGPL-2.1-or-later
// Pixel decoding without a board: the fixed-point colour converter, the row kernels, the
// frame row mappings, strided copies and the device-independent bitmap header.
#pragma once

#include <cstddef>
#include <cstdint>

struct CscFixedParams;

namespace kordal::unpack {

// The fixed-point converter with every field at its natural alignment and the output offsets
// already decoded from sign and magnitude; built once per frame, read per pixel.
struct CscKernel {
  int32_t yOffset, crOffset, cbOffset;
  int32_t yGain, crToRed, crToGreen, cbToGreen, cbToBlue;
  int32_t lower[3], upper[3];
  int32_t outGain[3];
  int32_t outOffset[3];
};

// Output pixel of ConvertYCrCbPixel before a table is applied: channel 0 in bits 0-7.
uint32_t ConvertYCrCbPixel(const CscKernel& k, uint8_t y, uint8_t cr, uint8_t cb, const uint32_t* lut);
uint32_t ConvertYCrCbPixel(const CscFixedParams& p, uint8_t y, uint8_t cr, uint8_t cb, const uint32_t* lut);
CscKernel MakeKernel(const CscFixedParams& p);
// One sign-and-magnitude offset byte and back; -128 reads back as 0.
uint8_t EncodeOffset(int8_t value);
int32_t DecodeOffset(uint8_t value);

// The grey pixel of Y, or the table's bytes of entry Y.
inline uint32_t GreyPixel(uint8_t y, const uint32_t* lut) {
  if (lut == nullptr) return uint32_t{y} * 0x010101u;
  const uint32_t e = lut[y];
  return (e & 0xFFu) << 16 | (e & 0xFF00u) | (e >> 16 & 0xFFu);
}

// Which row kernels run; kAuto picks the best the processor offers.
enum class SimdLevel { kScalar, kSse2, kAvx2, kAuto };
SimdLevel BestSimdLevel();
// Forces a level for the whole process (tests, benchmarks); a level the processor lacks
// falls back to the best it has.
void SetSimdLevel(SimdLevel level);
SimdLevel ActiveSimdLevel();

// How the converting decoders write the picture: through the caches (the default), or with
// streaming stores past them, for a picture written once and not read back soon. On the
// machines measured so far streaming was no faster, even for frames not in cache, so it is a
// choice for benchmarks and tests. Rows not aligned to the vector size take ordinary stores.
enum class StorePolicy { kCached, kStream };
void SetStorePolicy(StorePolicy policy);
StorePolicy ActiveStorePolicy();

// Row conversions to RGB32. A table, or converter values the vector kernels cannot reproduce
// exactly, take the scalar path.
void ConvertRow422(const CscKernel& k, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                   const uint32_t* lut);
void ConvertRow444(const CscKernel& k, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                   const uint32_t* lut);
void ConvertRowGrey(const uint8_t* src, uint32_t* dst, uint32_t pixels, const uint32_t* lut);

// The geometry fields decoding reads. `interlaced` keeps its value: the RGB32 copy tests for 1.
struct FrameGeometry {
  uint32_t xPixels;
  uint32_t yPixels;
  uint32_t interlaced;
  uint32_t monochrome;
};

// ((bytesPerPixel × xPixels × 8 + 31) / 32) × 4; 0 for an output format above 2.
int32_t FormatStride(int32_t format, const FrameGeometry& g);
int32_t RawPixelSize(int32_t format, const FrameGeometry& g);

void CopyRect(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, uint32_t width,
              uint32_t height, uint32_t pixelSize);

// The converting decoders with their row mappings; strides are signed byte counts.
void DecodeYToRGB32(const FrameGeometry& g, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                    ptrdiff_t dstStride, const uint32_t* lut);
void DecodeYCrCb422ToRGB32(const FrameGeometry& g, const CscKernel& k, const uint8_t* src,
                           ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, const uint32_t* lut);
void DecodeYCrCb444ToRGB32(const FrameGeometry& g, const CscKernel& k, const uint8_t* src,
                           ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, const uint32_t* lut);
// The raw copies: two fields woven (or the first field twice), or one straight copy.
void CopyWoven(const FrameGeometry& g, bool secondField, const uint8_t* src, ptrdiff_t srcStride,
               uint8_t* dst, ptrdiff_t dstStride, uint32_t pixelSize);

// The bitmap header of a device-independent bitmap, little-endian, 40 bytes.
#pragma pack(push, 1)
struct DibHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
#pragma pack(pop)
static_assert(sizeof(DibHeader) == 40);
static_assert(offsetof(DibHeader, bitCount) == 14);
static_assert(offsetof(DibHeader, sizeImage) == 20);
static_assert(offsetof(DibHeader, clrImportant) == 36);

// Bits per pixel, palette entries and stride of the bitmap of one geometry.
struct DibLayout {
  uint16_t bitCount;
  uint32_t paletteEntries;
  int32_t stride;
  uint32_t totalBytes;
};
DibLayout DibLayoutFor(uint32_t width, uint32_t height, bool eightBit);
// Writes the header and, for 8 bits, the grey palette; returns the address of the pixel bits.
uint8_t* WriteDibHeader(void* bitmap, uint32_t width, uint32_t height, const DibLayout& layout);

}  // namespace kordal::unpack
