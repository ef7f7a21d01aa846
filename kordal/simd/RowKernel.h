// SPDX-License-Identifier: LGPL-2.1-or-later
// One body for the vector row kernels, written against a small register interface that each
// instruction-set file supplies. Included by exactly those files, inside an unnamed
// namespace, so no instantiation is shared between differently compiled objects.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/UnpackSimd.h"

namespace kordal::unpack {
namespace {

inline int32_t pairWord(const int16_t pair[2]) {
  return static_cast<int32_t>(static_cast<uint16_t>(pair[0]) | uint32_t{static_cast<uint16_t>(pair[1])}
                                                                   << 16);
}

template <class V>
struct Consts {
  using R = typename V::Reg;
  explicit Consts(const VectorCoeffs& c)
      : red(V::set32(pairWord(c.red))),
        greenCr(V::set32(pairWord(c.greenCr))),
        greenCb(V::set32(pairWord(c.greenCb))),
        blue(V::set32(pairWord(c.blue))) {
    for (int i = 0; i < 3; ++i) {
      bias[i] = V::set32(c.bias[i]);
      gain[i] = V::set32(c.outGain[i]);
      offset[i] = V::set16(c.outOffset[i]);
      lower[i] = V::set16(c.lower[i]);
      upper[i] = V::set16(c.upper[i]);
    }
  }
  R red, greenCr, greenCb, blue;
  R bias[3], gain[3], offset[3], lower[3], upper[3];
};

// Which steps a row needs, fixed per loop so that none is tested per pixel: kScale for an
// output gain other than 256, kClamp for an output offset or a limit other than 0 and 255.
// Without kClamp the two saturating packs to bytes are the limits already.
template <bool kScaleStep, bool kClampStep>
struct Steps {
  static constexpr bool kScale = kScaleStep, kClamp = kClampStep;
};

// Steps 2-4 of the pixel rule for one register of sums: shift, output gain and shift.
template <class V, class S>
inline typename V::Reg scaleChannel(const Consts<V>& c, typename V::Reg sum, int ch) {
  typename V::Reg x = V::srai32(V::add32(sum, c.bias[ch]), 8);
  if constexpr (S::kScale) x = V::srai32(V::mullo32(x, c.gain[ch]), 8);
  return x;
}

// Offset and limits in saturating 16-bit lanes: every limit lies in 0..255 and every offset
// in -127..127, so a saturated value ends at the same limit as the exact one.
template <class V, class S>
inline typename V::Reg finishChannel(const Consts<V>& c, typename V::Reg lo, typename V::Reg hi, int ch) {
  typename V::Reg w = V::packs32(lo, hi);
  if constexpr (S::kClamp) {
    w = V::adds16(w, c.offset[ch]);
    w = V::max16(V::min16(w, c.upper[ch]), c.lower[ch]);
  }
  return w;
}

// Bytes a pixel takes in each layout.
template <PixelLayout L>
constexpr size_t kPixelBytes = L == PixelLayout::kRgb24 ? 3 : 4;

// Stores 2 × V::kLanes converted pixels given as (red, green) and (blue, fourth byte) words,
// with streaming stores (dst aligned to V::kStreamAlign) when kStream. Packed pixels take
// V::store24, which may write up to V::kStore24Spill bytes past the pixels it stores.
template <class V, bool kStream, PixelLayout L>
inline void storePixels(typename V::Reg rg, typename V::Reg b0, uint8_t* dst) {
  auto* words = reinterpret_cast<uint32_t*>(dst);
  if constexpr (L == PixelLayout::kRgb24) {
    V::store24(dst, V::unpacklo16(rg, b0));
    V::store24(dst + 3 * V::kLanes, V::unpackhi16(rg, b0));
  } else if constexpr (kStream) {
    V::stream(words, V::unpacklo16(rg, b0));
    V::stream(words + V::kLanes, V::unpackhi16(rg, b0));
  } else {
    V::store(words, V::unpacklo16(rg, b0));
    V::store(words + V::kLanes, V::unpackhi16(rg, b0));
  }
}

template <class V, class S, bool kStream, PixelLayout L>
inline void convertStore(const Consts<V>& c, typename V::Reg a1, typename V::Reg b1, typename V::Reg a2,
                         typename V::Reg b2, uint8_t* dst) {
  // The fourth byte: 0, or 0xFF for opaque pixels (packed pixels drop it).
  constexpr bool kOpaque = L == PixelLayout::kRgbOpaque;
  using R = typename V::Reg;
  if constexpr (!S::kScale && !S::kClamp && V::kPackus32) {
    // Plain steps: clamping a sum to 0..65535 and taking its high byte is the shift by 8
    // clamped to 0..255, so the unsigned pack does shift and limits at once.
    const auto channel = [&](R lo, R hi, int ch) {
      return V::packus32(V::add32(lo, c.bias[ch]), V::add32(hi, c.bias[ch]));
    };
    const R r = channel(V::madd(a1, c.red), V::madd(a2, c.red), 0);
    const R g = channel(V::add32(V::madd(a1, c.greenCr), V::madd(b1, c.greenCb)),
                        V::add32(V::madd(a2, c.greenCr), V::madd(b2, c.greenCb)), 1);
    const R b = channel(V::madd(b1, c.blue), V::madd(b2, c.blue), 2);
    const R rg = V::or_(V::srli16(r, 8), V::and_(g, V::set16(static_cast<int16_t>(0xFF00))));
    R b0 = V::srli16(b, 8);
    if constexpr (kOpaque) b0 = V::or_(b0, V::set16(static_cast<int16_t>(0xFF00)));
    storePixels<V, kStream, L>(rg, b0, dst);
    return;
  }
  const R r = finishChannel<V, S>(c, scaleChannel<V, S>(c, V::madd(a1, c.red), 0),
                                  scaleChannel<V, S>(c, V::madd(a2, c.red), 0), 0);
  const R g = finishChannel<V, S>(
      c, scaleChannel<V, S>(c, V::add32(V::madd(a1, c.greenCr), V::madd(b1, c.greenCb)), 1),
      scaleChannel<V, S>(c, V::add32(V::madd(a2, c.greenCr), V::madd(b2, c.greenCb)), 1), 1);
  const R b = finishChannel<V, S>(c, scaleChannel<V, S>(c, V::madd(b1, c.blue), 2),
                                  scaleChannel<V, S>(c, V::madd(b2, c.blue), 2), 2);
  const R rb = V::packus16(r, b);
  const R rg = V::unpacklo8(rb, V::packus16(g, g));
  storePixels<V, kStream, L>(rg, V::unpackhi8(rb, kOpaque ? V::set16(-1) : V::zero()), dst);
}

// A picture not in cache waits on its memory more than on the arithmetic, so each line is
// asked for ahead of its use: each destination pixel's line two picture rows on, for writing
// (the row given as `ahead`; the same row without one), and source lines straight on in
// memory, where the rows read next lie (in a woven frame, those of the same field). On the
// 15-core EPYC machine of docs/performance.md two rows ahead beat 2 KiB ahead by about 10 %
// cold. Streamed rows bypass the cache and prefetch nothing.
constexpr size_t kSourceAheadBytes = 3072;

// Prefetch addresses are integers: they may lie past the frame, where a prefetch cannot
// fault but pointer arithmetic would be undefined. Inlined by force: GCC takes a function
// holding only a prefetch for one without effects and drops its calls.
[[gnu::always_inline]] inline void prefetchWrite(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address), 1, 3);
}
[[gnu::always_inline]] inline void prefetchRead(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address), 0, 3);
}

// 4:4:4 pixels are Y, Cb, Cr, unused: (Y, Cr) is a mask, (Y, Cb) a mask and a shift.
template <class V>
inline void pairs444(typename V::Reg px, typename V::Reg& a, typename V::Reg& b) {
  a = V::and_(px, V::set32(0x00FF00FF));
  b = V::or_(V::and_(px, V::set32(0xFF)), V::slli32(V::and_(px, V::set32(0xFF00)), 8));
}

template <class V>
struct Source444 {
  static constexpr size_t kBytes = 4;
  static void pairs(const uint8_t* src, typename V::Reg& a1, typename V::Reg& b1, typename V::Reg& a2,
                    typename V::Reg& b2) {
    pairs444<V>(V::load(src), a1, b1);
    pairs444<V>(V::load(src + 4 * V::kLanes), a2, b2);
  }
};

template <class V>
struct Source422 {
  static constexpr size_t kBytes = 2;
  static void pairs(const uint8_t* src, typename V::Reg& a1, typename V::Reg& b1, typename V::Reg& a2,
                    typename V::Reg& b2) {
    V::pairs422(src, a1, b1, a2, b2);
  }
};

// Whole vectors of pixels from `from` up to at most `to`, with the destination line of pixel
// `done` prefetched at destAhead + bytes × done. Packed stores spill past their pixels, which
// is harmless below `limit` (pixels stored later); a vector whose spill would pass it goes
// through a small buffer instead.
template <class V, class Src, class S, bool kStream, PixelLayout L>
size_t span(const Consts<V>& consts, const uint8_t* src, uint8_t* dst, size_t from, size_t to, size_t limit,
            uintptr_t destAhead) {
  // A local copy: vector stores may alias any memory, so constants read through the reference
  // would be loaded again after every store instead of staying in registers.
  const Consts<V> c = consts;
  constexpr size_t step = 2 * V::kLanes, bytes = kPixelBytes<L>;
  constexpr size_t spill = L == PixelLayout::kRgb24 ? (V::kStore24Spill + bytes - 1) / bytes : 0;
  const uintptr_t srcAhead = reinterpret_cast<uintptr_t>(src) + kSourceAheadBytes;
  size_t done = from;
  for (; done + step <= to && done + step + spill <= limit; done += step) {
    if constexpr (!kStream) {
      // One prefetch a cache line of the iteration (the widest registers cover two).
      for (size_t line = 0; line < bytes * step; line += 64) prefetchWrite(destAhead + bytes * done + line);
      for (size_t line = 0; line < Src::kBytes * step; line += 64)
        prefetchRead(srcAhead + Src::kBytes * done + line);
    }
    typename V::Reg a1, b1, a2, b2;
    Src::pairs(src + Src::kBytes * done, a1, b1, a2, b2);
    convertStore<V, S, kStream, L>(c, a1, b1, a2, b2, dst + bytes * done);
  }
  if constexpr (spill != 0) {
    if (done + step <= to) {
      alignas(32) uint8_t words[4 * step];
      typename V::Reg a1, b1, a2, b2;
      Src::pairs(src + Src::kBytes * done, a1, b1, a2, b2);
      convertStore<V, S, false, PixelLayout::kRgb0>(c, a1, b1, a2, b2, words);
      for (size_t i = 0; i < step; ++i) std::memcpy(dst + 3 * (done + i), words + 4 * i, 3);
      done += step;
    }
  }
  return done;
}

template <class V, class Src, class S, bool kStream, PixelLayout L>
uint32_t rowOf(const Consts<V>& c, const uint8_t* src, uint8_t* dst, uint32_t pixels, uint8_t* ahead) {
  const uintptr_t lead = reinterpret_cast<uintptr_t>(ahead != nullptr ? ahead : dst);
  return static_cast<uint32_t>(span<V, Src, S, kStream, L>(c, src, dst, 0, pixels, pixels, lead));
}

// Streaming stores need a row of 4-byte pixels aligned to the register; other rows take
// ordinary stores.
template <class V>
bool streamable(RowStore store, PixelLayout layout, const uint8_t* dst) {
  return store == RowStore::kStream && layout != PixelLayout::kRgb24 &&
         (reinterpret_cast<uintptr_t>(dst) & (V::kStreamAlign - 1)) == 0;
}

// Runs body(consts, steps, stream, layout) with the steps, the store kind and the layout as
// types, so each combination gets its own loop instead of a test per store.
template <class V, class Body>
uint32_t dispatch(const VectorCoeffs& coeffs, const uint8_t* dst, RowStore store, PixelLayout layout,
                  Body body) {
  const Consts<V> c(coeffs);
  auto withLayout = [&](auto steps, auto stream) {
    using St = decltype(stream);
    switch (layout) {
      case PixelLayout::kRgbOpaque:
        return body(c, steps, St{}, std::integral_constant<PixelLayout, PixelLayout::kRgbOpaque>{});
      case PixelLayout::kRgb24:
        return body(c, steps, std::false_type{}, std::integral_constant<PixelLayout, PixelLayout::kRgb24>{});
      case PixelLayout::kRgb0:
        break;
    }
    return body(c, steps, St{}, std::integral_constant<PixelLayout, PixelLayout::kRgb0>{});
  };
  auto withSteps = [&](auto stream) {
    if (coeffs.unitGain && coeffs.plainLimits) return withLayout(Steps<false, false>{}, stream);
    if (coeffs.unitGain) return withLayout(Steps<false, true>{}, stream);
    if (coeffs.plainLimits) return withLayout(Steps<true, false>{}, stream);
    return withLayout(Steps<true, true>{}, stream);
  };
  return streamable<V>(store, layout, dst) ? withSteps(std::true_type{}) : withSteps(std::false_type{});
}

template <class V>
uint32_t row444(const VectorCoeffs& coeffs, const uint8_t* src, uint8_t* dst, uint32_t pixels, RowStore store,
                PixelLayout layout, uint8_t* ahead) {
  return dispatch<V>(coeffs, dst, store, layout, [&](const Consts<V>& c, auto steps, auto stream, auto l) {
    return rowOf<V, Source444<V>, decltype(steps), decltype(stream)::value, decltype(l)::value>(
        c, src, dst, pixels, ahead);
  });
}

template <class V>
uint32_t row422(const VectorCoeffs& coeffs, const uint8_t* src, uint8_t* dst, uint32_t pixels, RowStore store,
                PixelLayout layout, uint8_t* ahead) {
  return dispatch<V>(coeffs, dst, store, layout, [&](const Consts<V>& c, auto steps, auto stream, auto l) {
    return rowOf<V, Source422<V>, decltype(steps), decltype(stream)::value, decltype(l)::value>(
        c, src, dst, pixels, ahead);
  });
}

}  // namespace
}  // namespace kordal::unpack
