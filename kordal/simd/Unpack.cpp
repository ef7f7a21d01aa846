// SPDX-License-Identifier: LGPL-2.1-or-later
// The scalar reference of the colour converter, the row dispatch, the frame row mappings and
// the bitmap header.
#include "internal/Unpack.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "internal/UnpackSimd.h"

namespace kordal::unpack {
namespace {

// The converter's arithmetic is signed 32-bit and wraps like the hardware multiply; unsigned
// arithmetic gives that without undefined behaviour, and C++20 converts back modulo 2^32.
constexpr uint32_t u32(int32_t v) {
  return static_cast<uint32_t>(v);
}
constexpr int32_t s32(uint32_t v) {
  return static_cast<int32_t>(v);
}

// The lower bound is tested last, so it wins if the bounds cross: v = 5 with lower 10 and upper 3
// becomes 3, then 10.
int32_t limit(int32_t v, int32_t lower, int32_t upper) {
  if (v > upper) v = upper;
  if (v <= lower) v = lower;
  return v;
}

// True when the weight and its negation both fit a signed 16-bit word. -32768 is refused because
// MakeVectorCoeffs negates the green weights, and +32768 does not fit.
bool fitsPair(int32_t v) {
  return v >= -32767 && v <= 32767;
}

// A function-local static, so the processor is probed at the first use, whichever thread or static
// initialiser gets here first.
std::atomic<SimdLevel>& activeLevel() {
  static std::atomic<SimdLevel> level{BestSimdLevel()};
  return level;
}

std::atomic<StorePolicy>& storePolicy() {
  static std::atomic<StorePolicy> policy{StorePolicy::kCached};
  return policy;
}

// The per-call state of a row conversion: the vector form is made once, not per row.
class RowConverter {
 public:
  // The SIMD level is read once here, so a SetSimdLevel() during a frame does not change the
  // kernel half way through.
  RowConverter(const CscKernel& k, const uint32_t* lut, RowStore store = RowStore::kCached)
      : k_(k), lut_(lut), level_(ActiveSimdLevel()), store_(store) {
    // A lookup table, the scalar level or a weight too wide for 16 bits each leave vector_ false,
    // and the scalar loops then convert whole rows.
    vector_ = lut == nullptr && level_ != SimdLevel::kScalar && MakeVectorCoeffs(k, coeffs_);
  }
  // Streamed rows are weakly ordered: fence them before the picture is handed on.
  ~RowConverter() {
    if (store_ == RowStore::kStream) _mm_sfence();
  }
  // Asking for streaming is not enough: the scalar loops write through the cache, so without the
  // vector kernels convertWoven can still copy the row above cheaply.
  bool streams() const { return store_ == RowStore::kStream && vector_; }
  RowConverter(const RowConverter&) = delete;
  RowConverter& operator=(const RowConverter&) = delete;

  // `next`: the destination row written after this one, if known.
  void row422(const uint8_t* src, uint32_t* dst, uint32_t pixels, uint32_t* next = nullptr) const {
    uint32_t done = 0;
    if (vector_)
      done = level_ == SimdLevel::kAvx2 ? Row422Avx2(coeffs_, src, dst, pixels, store_, next)
                                        : Row422Sse2(coeffs_, src, dst, pixels, store_, next);
    // Takes up where the kernel stopped, one four-byte group (Y0 Cr Y1 Cb) for two pixels. `done`
    // must be even here for the group address to be right. An odd last pixel has no full group and
    // is not written: 7 pixels end after pixel 5.
    for (; done + 1 < pixels; done += 2) {
      const uint8_t* g = src + 2 * done;
      dst[done] = ConvertYCrCbPixel(k_, g[0], g[1], g[3], lut_);
      dst[done + 1] = ConvertYCrCbPixel(k_, g[2], g[1], g[3], lut_);
    }
  }

  void row444(const uint8_t* src, uint32_t* dst, uint32_t pixels, uint32_t* next = nullptr) const {
    uint32_t done = 0;
    if (vector_)
      done = level_ == SimdLevel::kAvx2 ? Row444Avx2(coeffs_, src, dst, pixels, store_, next)
                                        : Row444Sse2(coeffs_, src, dst, pixels, store_, next);
    for (; done < pixels; ++done) {
      const uint8_t* p = src + 4 * done;
      // Source bytes are Y, Cb, Cr and one that is ignored, while the converter takes Cr before
      // Cb; hence p[2] ahead of p[1].
      dst[done] = ConvertYCrCbPixel(k_, p[0], p[2], p[1], lut_);
    }
  }

 private:
  CscKernel k_;
  // Borrowed, unlike the kernel above, which is copied: the table must outlive the converter.
  const uint32_t* lut_;
  SimdLevel level_;
  RowStore store_;
  VectorCoeffs coeffs_{};
  bool vector_ = false;
};

// The stride is signed, so a negative one walks upwards in memory from `base`, which must point at
// row 0.
uint32_t* rowAt(uint8_t* base, ptrdiff_t stride, uint32_t row) {
  return reinterpret_cast<uint32_t*>(base + stride * static_cast<ptrdiff_t>(row));
}

}  // namespace

// Weights are fixed point with 8 fraction bits. With yGain and outGain 256, zero offsets and
// chroma weights, and limits 0 to 255, y = 100 gives t = 25600, sums of 100 and channels of 100,
// so 0x646464.
uint32_t ConvertYCrCbPixel(const CscKernel& k, uint8_t y, uint8_t cr, uint8_t cb, const uint32_t* lut) {
  const uint32_t t = (uint32_t{y} - u32(k.yOffset)) * u32(k.yGain);
  const uint32_t cu = uint32_t{cr} - u32(k.crOffset);
  const uint32_t cv = uint32_t{cb} - u32(k.cbOffset);
  // Channels are in the order red, green, blue. The shift comes after the sum has wrapped and
  // rounds towards minus infinity, so -1 >> 8 stays -1; dividing by 256 would give 0.
  const int32_t sums[3] = {s32(u32(k.crToRed) * cu + t) >> 8,
                           s32(t - u32(k.cbToGreen) * cv - u32(k.crToGreen) * cu) >> 8,
                           s32(u32(k.cbToBlue) * cv + t) >> 8};
  int32_t ch[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t scaled = s32(u32(sums[c]) * u32(k.outGain[c])) >> 8;
    ch[c] = limit(scaled + k.outOffset[c], k.lower[c], k.upper[c]);
  }
  if (lut == nullptr) return u32(ch[2]) << 16 | u32(ch[1]) << 8 | u32(ch[0]);
  // The limited channels are used as indexes, so the limits must keep them inside the table. Red
  // is taken from bits 16 to 23 of its entry and blue from bits 0 to 7, yet the result has red
  // lowest, as without a table.
  return (lut[ch[2]] & 0xFFu) << 16 | (lut[ch[1]] >> 8 & 0xFFu) << 8 | (lut[ch[0]] >> 16 & 0xFFu);
}

// Sign and magnitude, not two's complement: bit 7 is the sign and the low seven bits the size, so
// -5 becomes 0x85. -128 keeps no magnitude bits and becomes 0x80, which DecodeOffset reads as 0.
uint8_t EncodeOffset(int8_t value) {
  if (value >= 0) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(0x80u | ((-int32_t{value}) & 0x7F));
}

int32_t DecodeOffset(uint8_t value) {
  return (value & 0x80u) != 0 ? -int32_t{value & 0x7F} : int32_t{value & 0x7F};
}

// Puts the scalar formula into the form the kernels' 16-bit multiply-add needs. On false `out` is
// untouched and the caller must use the scalar path.
bool MakeVectorCoeffs(const CscKernel& k, VectorCoeffs& out) {
  if (!fitsPair(k.yGain) || !fitsPair(k.crToRed) || !fitsPair(k.crToGreen) || !fitsPair(k.cbToGreen) ||
      !fitsPair(k.cbToBlue))
    return false;
  auto i16 = [](int32_t v) { return static_cast<int16_t>(v); };
  out.red[0] = out.greenCr[0] = out.blue[0] = i16(k.yGain);
  out.red[1] = i16(k.crToRed);
  out.greenCr[1] = i16(-k.crToGreen);
  // Green takes two multiply-adds, (Y, Cr) and (Y, Cb). Luma is already counted in the first, so
  // its weight is zero in the second.
  out.greenCb[0] = 0;
  out.greenCb[1] = i16(-k.cbToGreen);
  out.blue[1] = i16(k.cbToBlue);
  // The madd forms Y × gain + chroma × weight; the offsets' share is the same every pixel.
  const uint32_t yShare = 0u - u32(k.yOffset) * u32(k.yGain);
  out.bias[0] = s32(yShare - u32(k.crOffset) * u32(k.crToRed));
  out.bias[1] = s32(yShare + u32(k.crOffset) * u32(k.crToGreen) + u32(k.cbOffset) * u32(k.cbToGreen));
  out.bias[2] = s32(yShare - u32(k.cbOffset) * u32(k.cbToBlue));
  out.unitGain = out.plainLimits = true;
  for (int c = 0; c < 3; ++c) {
    out.outGain[c] = k.outGain[c];
    // A gain of 256 followed by the shift by 8 changes nothing: the sums were already shifted by
    // 8, so the product still fits 32 bits.
    out.unitGain = out.unitGain && k.outGain[c] == 256;
    // Limits of 0 to 255 with no offset are just what an unsigned saturating pack to bytes does by
    // itself.
    out.plainLimits = out.plainLimits && k.outOffset[c] == 0 && k.lower[c] == 0 && k.upper[c] == 255;
    out.outOffset[c] = i16(k.outOffset[c]);
    out.lower[c] = i16(k.lower[c]);
    out.upper[c] = i16(k.upper[c]);
  }
  return true;
}

SimdLevel BestSimdLevel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
  return SimdLevel::kSse2;  // part of every x86-64 processor
}

void SetSimdLevel(SimdLevel level) {
  const SimdLevel best = BestSimdLevel();
  // Only AVX2 is checked against the processor; the scalar and SSE2 levels are kept as asked, so a
  // slower path can be forced.
  if (level == SimdLevel::kAuto || (level == SimdLevel::kAvx2 && best != SimdLevel::kAvx2)) level = best;
  // Relaxed order is enough, as the level stands alone and no other data is published through it.
  activeLevel().store(level, std::memory_order_relaxed);
}

SimdLevel ActiveSimdLevel() {
  return activeLevel().load(std::memory_order_relaxed);
}

void SetStorePolicy(StorePolicy policy) {
  storePolicy().store(policy, std::memory_order_relaxed);
}

StorePolicy ActiveStorePolicy() {
  return storePolicy().load(std::memory_order_relaxed);
}

void ConvertRow422(const CscKernel& k, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                   const uint32_t* lut) {
  // The temporary converter works out the vector form again for each call, so whole frames go
  // through the Decode functions, which keep one converter.
  RowConverter(k, lut).row422(src, dst, pixels);
}

void ConvertRow444(const CscKernel& k, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                   const uint32_t* lut) {
  RowConverter(k, lut).row444(src, dst, pixels);
}

void ConvertRowGrey(const uint8_t* src, uint32_t* dst, uint32_t pixels, const uint32_t* lut) {
  for (uint32_t i = 0; i < pixels; ++i) dst[i] = GreyPixel(src[i], lut);
}

// Bytes per source pixel. Monochrome shrinks formats 0 and 1 to one byte but not format 2; an
// unknown format gives 0, and so a stride of 0.
int32_t RawPixelSize(int32_t format, const FrameGeometry& g) {
  switch (format) {
    case 0:
      return g.monochrome != 0 ? 1 : 2;
    case 1:
      return g.monochrome != 0 ? 1 : 4;
    case 2:
      return 4;
    default:
      return 0;
  }
}

int32_t FormatStride(int32_t format, const FrameGeometry& g) {
  // Rows are rounded up to whole 32-bit words: 5 one-byte pixels are 40 bits, which makes 2 words
  // or 8 bytes. The 64-bit product keeps wide rows from wrapping.
  const uint64_t bits = uint64_t(RawPixelSize(format, g)) * g.xPixels * 8;
  return static_cast<int32_t>((bits + 31) / 32 * 4);
}

void CopyRect(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, uint32_t width,
              uint32_t height, uint32_t pixelSize) {
  // Only the pixels are copied, so stride padding in the destination keeps its contents. The rows
  // must not overlap, as memcpy requires.
  const size_t rowBytes = size_t{width} * pixelSize;
  for (uint32_t r = 0; r < height; ++r, src += srcStride, dst += dstStride) std::memcpy(dst, src, rowBytes);
}

void DecodeYToRGB32(const FrameGeometry& g, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                    ptrdiff_t dstStride, const uint32_t* lut) {
  const uint32_t h = g.yPixels, half = h / 2;
  for (uint32_t r = 0; r < h; ++r) {
    // The first half of the source fills the even picture rows and the second half the odd ones:
    // with 6 rows, 0 1 2 go to 0 2 4 and 3 4 5 to 1 3 5. With 5 rows, source row 4 maps to 5 and
    // is skipped.
    const uint32_t target = r < half ? 2 * r : 2 * (r - half) + 1;
    // With an odd height the last source row has no picture row of its own.
    if (target >= h) continue;
    ConvertRowGrey(src + srcStride * static_cast<ptrdiff_t>(r), rowAt(dst, dstStride, target), g.xPixels,
                   lut);
  }
}

namespace {

// Picture row i of a converted frame comes from source row (H + i) / 2 (interlaced, odd i)
// or i / 2; without interlacing odd rows repeat the row above, which is copied, not redone,
// unless it was streamed past the cache (converting again is then cheaper than reading it).
template <class RowFn>
void convertWoven(const FrameGeometry& g, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                  ptrdiff_t dstStride, uint32_t pixels, bool streamed, RowFn convertRow) {
  const uint32_t h = g.yPixels;
  for (uint32_t i = 0; i < h; ++i) {
    const bool odd = (i & 1u) != 0;
    if (odd && g.interlaced == 0 && !streamed) {
      // Relies on the rows being made in ascending order: row i - 1 is already complete.
      std::memcpy(rowAt(dst, dstStride, i), rowAt(dst, dstStride, i - 1), size_t{pixels} * 4);
      continue;
    }
    // With 6 interlaced rows, picture row 3 comes from source row (6 + 3) / 2 = 4; without
    // interlacing it comes from row 1, as picture row 2 does.
    const uint32_t srcRow = g.interlaced != 0 && odd ? (h + i) / 2 : i / 2;
    convertRow(src + srcStride * static_cast<ptrdiff_t>(srcRow), rowAt(dst, dstStride, i), pixels,
               i + 1 < h ? rowAt(dst, dstStride, i + 1) : nullptr);
  }
}

RowStore pictureStore() {
  return ActiveStorePolicy() == StorePolicy::kStream ? RowStore::kStream : RowStore::kCached;
}

}  // namespace

void DecodeYCrCb422ToRGB32(const FrameGeometry& g, const CscKernel& k, const uint8_t* src,
                           ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, const uint32_t* lut) {
  // One converter serves the frame, and its destructor fences streamed rows once, after the last
  // of them.
  const RowConverter conv(k, lut, pictureStore());
  // The width is rounded down to whole chroma pairs: 7 pixels convert 6, and the last column is
  // not written.
  convertWoven(
      g, src, srcStride, dst, dstStride, g.xPixels / 2 * 2, conv.streams(),
      [&](const uint8_t* s, uint32_t* d, uint32_t n, uint32_t* next) { conv.row422(s, d, n, next); });
}

void DecodeYCrCb444ToRGB32(const FrameGeometry& g, const CscKernel& k, const uint8_t* src,
                           ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, const uint32_t* lut) {
  const RowConverter conv(k, lut, pictureStore());
  convertWoven(
      g, src, srcStride, dst, dstStride, g.xPixels, conv.streams(),
      [&](const uint8_t* s, uint32_t* d, uint32_t n, uint32_t* next) { conv.row444(s, d, n, next); });
}

void CopyWoven(const FrameGeometry& g, bool secondField, const uint8_t* src, ptrdiff_t srcStride,
               uint8_t* dst, ptrdiff_t dstStride, uint32_t pixelSize) {
  const uint32_t half = g.yPixels / 2;
  // Doubling the destination stride leaves every other row free for the second copy, which fills
  // them from the second half of the source or, without a second field, from the first half again.
  CopyRect(src, srcStride, dst, 2 * dstStride, g.xPixels, half, pixelSize);
  const uint8_t* odd = secondField ? src + srcStride * static_cast<ptrdiff_t>(half) : src;
  CopyRect(odd, srcStride, dst + dstStride, 2 * dstStride, g.xPixels, half, pixelSize);
}

DibLayout DibLayoutFor(uint32_t width, uint32_t height, bool eightBit) {
  DibLayout l{};
  l.bitCount = eightBit ? 8 : 32;
  l.paletteEntries = eightBit ? 256 : 0;
  l.stride = static_cast<int32_t>((uint64_t{l.bitCount} * width + 31) / 32 * 4);
  // For 5 × 2 pixels at 8 bits the stride is 8, so the total is the header, 1024 bytes of palette
  // and 16 of pixels.
  l.totalBytes =
      static_cast<uint32_t>(sizeof(DibHeader) + 4 * l.paletteEntries + uint64_t{height} * l.stride);
  return l;
}

// Returns the address just past the palette, where the pixels start. The buffer must hold
// layout.totalBytes, with `layout` made for the same width and height.
uint8_t* WriteDibHeader(void* bitmap, uint32_t width, uint32_t height, const DibLayout& layout) {
  constexpr int32_t k150Dpi = 5905;  // pixels per metre
  DibHeader h{};
  h.size = sizeof(DibHeader);
  h.width = static_cast<int32_t>(width);
  h.height = static_cast<int32_t>(height);  // positive: rows bottom-up
  h.planes = 1;
  h.bitCount = layout.bitCount;
  h.sizeImage = height * static_cast<uint32_t>(layout.stride);
  h.xPelsPerMeter = h.yPelsPerMeter = k150Dpi;
  h.clrUsed = h.clrImportant = layout.paletteEntries;
  auto* out = static_cast<uint8_t*>(bitmap);
  // Built locally and copied, so `bitmap` needs no particular alignment.
  std::memcpy(out, &h, sizeof h);
  out += sizeof h;
  for (uint32_t i = 0; i < layout.paletteEntries; ++i, out += 4) {
    // Equal colour bytes make index i show as grey level i; a 32-bit layout has no entries and
    // skips the loop.
    const uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    std::memcpy(out, entry, 4);
  }
  return out;
}

}  // namespace kordal::unpack
