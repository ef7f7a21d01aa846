// SPDX-License-Identifier: LGPL-2.1-or-later
// The scalar reference of the colour converter, the row dispatch, the frame row mappings and
// the bitmap header.
#include "internal/Unpack.h"

#include <emmintrin.h>

#include <algorithm>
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

int32_t limit(int32_t v, int32_t lower, int32_t upper) {
  if (v > upper) v = upper;
  if (v <= lower) v = lower;
  return v;
}

bool fitsPair(int32_t v) {
  return v >= -32767 && v <= 32767;
}

std::atomic<SimdLevel>& activeLevel() {
  static std::atomic<SimdLevel> level{BestSimdLevel()};
  return level;
}

std::atomic<StorePolicy>& storePolicy() {
  static std::atomic<StorePolicy> policy{StorePolicy::kCached};
  return policy;
}

// One converted pixel (RGB32 value, fourth byte 0) written in a layout, at pixel index i.
inline void putPixel(uint8_t* dst, size_t i, uint32_t px, PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kRgb0:
      std::memcpy(dst + 4 * i, &px, 4);
      return;
    case PixelLayout::kRgbOpaque:
      px |= 0xFF000000u;
      std::memcpy(dst + 4 * i, &px, 4);
      return;
    case PixelLayout::kRgb24:
      std::memcpy(dst + 3 * i, &px, 3);  // little-endian: red, green, blue
      return;
  }
}

// The per-call state of a row conversion: the vector form is made once, not per row.
class RowConverter {
 public:
  RowConverter(const CscKernel& k, const uint32_t* lut, RowStore store = RowStore::kCached,
               PixelLayout layout = PixelLayout::kRgb0)
      : k_(k), lut_(lut), level_(ActiveSimdLevel()), store_(store), layout_(layout) {
    vector_ = lut == nullptr && level_ != SimdLevel::kScalar && MakeVectorCoeffs(k, coeffs_);
  }
  // Streamed rows are weakly ordered: fence them before the picture is handed on.
  ~RowConverter() {
    if (store_ == RowStore::kStream) _mm_sfence();
  }
  bool streams() const { return store_ == RowStore::kStream && vector_ && layout_ != PixelLayout::kRgb24; }
  RowConverter(const RowConverter&) = delete;
  RowConverter& operator=(const RowConverter&) = delete;

  // `ahead`: the destination row written two rows after this one, if known.
  void row422(const uint8_t* src, uint8_t* dst, uint32_t pixels, uint8_t* ahead = nullptr) const {
    uint32_t done = 0;
    if (vector_) {
      const auto kernel = level_ == SimdLevel::kAvx512 ? Row422Avx512
                          : level_ == SimdLevel::kAvx2 ? Row422Avx2
                                                       : Row422Sse2;
      done = kernel(coeffs_, src, dst, pixels, store_, layout_, ahead);
    }
    for (; done + 1 < pixels; done += 2) {
      const uint8_t* g = src + 2 * done;
      putPixel(dst, done, ConvertYCrCbPixel(k_, g[0], g[1], g[3], lut_), layout_);
      putPixel(dst, done + 1, ConvertYCrCbPixel(k_, g[2], g[1], g[3], lut_), layout_);
    }
  }

  void row444(const uint8_t* src, uint8_t* dst, uint32_t pixels, uint8_t* ahead = nullptr) const {
    uint32_t done = 0;
    if (vector_) {
      const auto kernel = level_ == SimdLevel::kAvx512 ? Row444Avx512
                          : level_ == SimdLevel::kAvx2 ? Row444Avx2
                                                       : Row444Sse2;
      done = kernel(coeffs_, src, dst, pixels, store_, layout_, ahead);
    }
    for (; done < pixels; ++done) {
      const uint8_t* p = src + 4 * done;
      putPixel(dst, done, ConvertYCrCbPixel(k_, p[0], p[2], p[1], lut_), layout_);
    }
  }

 private:
  CscKernel k_;
  const uint32_t* lut_;
  SimdLevel level_;
  RowStore store_;
  PixelLayout layout_;
  VectorCoeffs coeffs_{};
  bool vector_ = false;
};

uint8_t* rowAt(uint8_t* base, ptrdiff_t stride, uint32_t row) {
  return base + stride * static_cast<ptrdiff_t>(row);
}

const uint8_t* rowAt(const uint8_t* base, ptrdiff_t stride, uint32_t row) {
  return base + stride * static_cast<ptrdiff_t>(row);
}

struct FullRangeTable {
  uint8_t values[256];
  FullRangeTable() {
    for (int y = 0; y < 256; ++y) {
      const int stretched = (y - 16) * 255 * 2 / 219 + 1;  // in half steps, truncated toward zero
      values[y] = static_cast<uint8_t>(std::clamp(stretched, 0, 511) / 2);
    }
  }
};
const FullRangeTable kFullRange;

}  // namespace

uint32_t ConvertYCrCbPixel(const CscKernel& k, uint8_t y, uint8_t cr, uint8_t cb, const uint32_t* lut) {
  const uint32_t t = (uint32_t{y} - u32(k.yOffset)) * u32(k.yGain);
  const uint32_t cu = uint32_t{cr} - u32(k.crOffset);
  const uint32_t cv = uint32_t{cb} - u32(k.cbOffset);
  const int32_t sums[3] = {s32(u32(k.crToRed) * cu + t) >> 8,
                           s32(t - u32(k.cbToGreen) * cv - u32(k.crToGreen) * cu) >> 8,
                           s32(u32(k.cbToBlue) * cv + t) >> 8};
  int32_t ch[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t scaled = s32(u32(sums[c]) * u32(k.outGain[c])) >> 8;
    ch[c] = limit(scaled + k.outOffset[c], k.lower[c], k.upper[c]);
  }
  if (lut == nullptr) return u32(ch[2]) << 16 | u32(ch[1]) << 8 | u32(ch[0]);
  return (lut[ch[2]] & 0xFFu) << 16 | (lut[ch[1]] >> 8 & 0xFFu) << 8 | (lut[ch[0]] >> 16 & 0xFFu);
}

uint8_t EncodeOffset(int8_t value) {
  if (value >= 0) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(0x80u | ((-int32_t{value}) & 0x7F));
}

int32_t DecodeOffset(uint8_t value) {
  return (value & 0x80u) != 0 ? -int32_t{value & 0x7F} : int32_t{value & 0x7F};
}

bool MakeVectorCoeffs(const CscKernel& k, VectorCoeffs& out) {
  if (!fitsPair(k.yGain) || !fitsPair(k.crToRed) || !fitsPair(k.crToGreen) || !fitsPair(k.cbToGreen) ||
      !fitsPair(k.cbToBlue))
    return false;
  auto i16 = [](int32_t v) { return static_cast<int16_t>(v); };
  out.red[0] = out.greenCr[0] = out.blue[0] = i16(k.yGain);
  out.red[1] = i16(k.crToRed);
  out.greenCr[1] = i16(-k.crToGreen);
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
    out.unitGain = out.unitGain && k.outGain[c] == 256;
    out.plainLimits = out.plainLimits && k.outOffset[c] == 0 && k.lower[c] == 0 && k.upper[c] == 255;
    out.outOffset[c] = i16(k.outOffset[c]);
    out.lower[c] = i16(k.lower[c]);
    out.upper[c] = i16(k.upper[c]);
  }
  return true;
}

bool SimdLevelSupported(SimdLevel level) {
  __builtin_cpu_init();
  switch (level) {
    case SimdLevel::kAvx512:
      // The byte and word forms are the ones the kernels need beside the foundation.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case SimdLevel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case SimdLevel::kScalar:
    case SimdLevel::kSse2:  // part of every x86-64 processor
      return true;
    case SimdLevel::kAuto:
      break;
  }
  return false;
}

SimdLevel BestSimdLevel() {
  for (SimdLevel level : {SimdLevel::kAvx512, SimdLevel::kAvx2})
    if (SimdLevelSupported(level)) return level;
  return SimdLevel::kSse2;
}

void SetSimdLevel(SimdLevel level) {
  if (level == SimdLevel::kAuto || !SimdLevelSupported(level)) level = BestSimdLevel();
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
  RowConverter(k, lut).row422(src, reinterpret_cast<uint8_t*>(dst), pixels);
}

void ConvertRow444(const CscKernel& k, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                   const uint32_t* lut) {
  RowConverter(k, lut).row444(src, reinterpret_cast<uint8_t*>(dst), pixels);
}

void ConvertRowGrey(const uint8_t* src, uint32_t* dst, uint32_t pixels, const uint32_t* lut) {
  for (uint32_t i = 0; i < pixels; ++i) dst[i] = GreyPixel(src[i], lut);
}

uint8_t FullRangeLuma(uint8_t y) {
  return kFullRange.values[y];
}

// In 16-bit lanes: x = y - 16 (0 below 16), stretched = 2x + floor(72x / 219) + 1 half steps
// (510 / 219 = 2 + 72 / 219), the division a multiply by 38305 / 2^23, exact for every
// 72x up to 72 × 239; then at most 511 and halved. The same bytes as the table.
void StretchRowToFullRange(const uint8_t* src, uint8_t* dst, uint32_t pixels) {
  const __m128i zero = _mm_setzero_si128(), sixteen = _mm_set1_epi8(16), weight = _mm_set1_epi16(72),
                magic = _mm_set1_epi16(static_cast<int16_t>(38305)), one = _mm_set1_epi16(1),
                top = _mm_set1_epi16(511);
  const auto stretch = [&](__m128i x) {
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(x, weight), magic), 7);
    const __m128i halves = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x, x), q), one);
    return _mm_srli_epi16(_mm_min_epi16(halves, top), 1);
  };
  uint32_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i x = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), sixteen);
    const __m128i lo = stretch(_mm_unpacklo_epi8(x, zero)), hi = stretch(_mm_unpackhi_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < pixels; ++i) dst[i] = kFullRange.values[src[i]];
}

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
  const uint64_t bits = uint64_t(RawPixelSize(format, g)) * g.xPixels * 8;
  return static_cast<int32_t>((bits + 31) / 32 * 4);
}

void CopyRect(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, uint32_t width,
              uint32_t height, uint32_t pixelSize) {
  const size_t rowBytes = size_t{width} * pixelSize;
  for (uint32_t r = 0; r < height; ++r, src += srcStride, dst += dstStride) std::memcpy(dst, src, rowBytes);
}

void DecodeYToRGB32(const FrameGeometry& g, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                    ptrdiff_t dstStride, const uint32_t* lut, PixelLayout layout) {
  const uint32_t h = g.yPixels, half = h / 2;
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t target = r < half ? 2 * r : 2 * (r - half) + 1;
    // With an odd height the last source row has no picture row of its own.
    if (target >= h) continue;
    const uint8_t* in = src + srcStride * static_cast<ptrdiff_t>(r);
    uint8_t* out = rowAt(dst, dstStride, target);
    if (layout == PixelLayout::kRgb0)
      ConvertRowGrey(in, reinterpret_cast<uint32_t*>(out), g.xPixels, lut);
    else
      for (uint32_t x = 0; x < g.xPixels; ++x) putPixel(out, x, GreyPixel(in[x], lut), layout);
  }
}

namespace {

// Picture row i of a converted frame comes from source row (H + i) / 2 (interlaced, odd i)
// or i / 2; without interlacing odd rows repeat the row above, which is copied, not redone,
// unless it was streamed past the cache (converting again is then cheaper than reading it).
template <class RowFn>
void convertWoven(const FrameGeometry& g, const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                  ptrdiff_t dstStride, uint32_t pixels, size_t pixelBytes, bool streamed, RowFn convertRow) {
  const uint32_t h = g.yPixels;
  for (uint32_t i = 0; i < h; ++i) {
    const bool odd = (i & 1u) != 0;
    if (odd && g.interlaced == 0 && !streamed) {
      std::memcpy(rowAt(dst, dstStride, i), rowAt(dst, dstStride, i - 1), size_t{pixels} * pixelBytes);
      continue;
    }
    const uint32_t srcRow = g.interlaced != 0 && odd ? (h + i) / 2 : i / 2;
    convertRow(src + srcStride * static_cast<ptrdiff_t>(srcRow), rowAt(dst, dstStride, i), pixels,
               i + 2 < h ? rowAt(dst, dstStride, i + 2) : nullptr);
  }
}

RowStore pictureStore() {
  return ActiveStorePolicy() == StorePolicy::kStream ? RowStore::kStream : RowStore::kCached;
}

}  // namespace

void DecodeYCrCb422ToRGB32(const FrameGeometry& g, const CscKernel& k, const uint8_t* src,
                           ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, const uint32_t* lut,
                           PixelLayout layout) {
  const RowConverter conv(k, lut, pictureStore(), layout);
  convertWoven(
      g, src, srcStride, dst, dstStride, g.xPixels / 2 * 2, LayoutPixelBytes(layout), conv.streams(),
      [&](const uint8_t* s, uint8_t* d, uint32_t n, uint8_t* ahead) { conv.row422(s, d, n, ahead); });
}

void DecodeYCrCb444ToRGB32(const FrameGeometry& g, const CscKernel& k, const uint8_t* src,
                           ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, const uint32_t* lut,
                           PixelLayout layout) {
  const RowConverter conv(k, lut, pictureStore(), layout);
  convertWoven(
      g, src, srcStride, dst, dstStride, g.xPixels, LayoutPixelBytes(layout), conv.streams(),
      [&](const uint8_t* s, uint8_t* d, uint32_t n, uint8_t* ahead) { conv.row444(s, d, n, ahead); });
}

void CopyWoven(const FrameGeometry& g, bool secondField, const uint8_t* src, ptrdiff_t srcStride,
               uint8_t* dst, ptrdiff_t dstStride, uint32_t pixelSize) {
  const uint32_t half = g.yPixels / 2;
  CopyRect(src, srcStride, dst, 2 * dstStride, g.xPixels, half, pixelSize);
  const uint8_t* odd = secondField ? src + srcStride * static_cast<ptrdiff_t>(half) : src;
  CopyRect(odd, srcStride, dst + dstStride, 2 * dstStride, g.xPixels, half, pixelSize);
}

namespace {

// CopyWoven's row order with a row function of its own instead of the plain copy.
template <class RowFn>
void wovenRows(const FrameGeometry& g, bool secondField, const uint8_t* src, ptrdiff_t srcStride,
               uint8_t* dst, ptrdiff_t dstStride, RowFn row) {
  const uint32_t half = g.yPixels / 2;
  const uint8_t* odd = secondField ? rowAt(src, srcStride, half) : src;
  for (uint32_t r = 0; r < half; ++r) row(rowAt(src, srcStride, r), rowAt(dst, dstStride, 2 * r));
  for (uint32_t r = 0; r < half; ++r) row(rowAt(odd, srcStride, r), rowAt(dst, dstStride, 2 * r + 1));
}

}  // namespace

void CopyWovenFullRange(const FrameGeometry& g, bool secondField, const uint8_t* src, ptrdiff_t srcStride,
                        uint8_t* dst, ptrdiff_t dstStride) {
  wovenRows(g, secondField, src, srcStride, dst, dstStride,
            [&](const uint8_t* in, uint8_t* out) { StretchRowToFullRange(in, out, g.xPixels); });
}

void CopyWovenRgb32(const FrameGeometry& g, bool secondField, const uint8_t* src, ptrdiff_t srcStride,
                    uint8_t* dst, ptrdiff_t dstStride, PixelLayout layout) {
  wovenRows(g, secondField, src, srcStride, dst, dstStride, [&](const uint8_t* in, uint8_t* out) {
    for (uint32_t x = 0; x < g.xPixels; ++x) {
      uint32_t px;
      std::memcpy(&px, in + 4 * size_t{x}, 4);
      if (layout == PixelLayout::kRgbOpaque)
        px |= 0xFF000000u;
      else if (layout == PixelLayout::kRgb24)
        px &= 0x00FFFFFFu;
      putPixel(out, x, px, layout);
    }
  });
}

DibLayout DibLayoutFor(uint32_t width, uint32_t height, bool eightBit) {
  DibLayout l{};
  l.bitCount = eightBit ? 8 : 32;
  l.paletteEntries = eightBit ? 256 : 0;
  l.stride = static_cast<int32_t>((uint64_t{l.bitCount} * width + 31) / 32 * 4);
  l.totalBytes =
      static_cast<uint32_t>(sizeof(DibHeader) + 4 * l.paletteEntries + uint64_t{height} * l.stride);
  return l;
}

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
  std::memcpy(out, &h, sizeof h);
  out += sizeof h;
  for (uint32_t i = 0; i < layout.paletteEntries; ++i, out += 4) {
    const uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    std::memcpy(out, entry, 4);
  }
  return out;
}

}  // namespace kordal::unpack
