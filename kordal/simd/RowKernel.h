// SPDX-License-Identifier: LGPL-2.1-or-later
// One body for the vector row kernels, written against a small register interface that each
// instruction-set file supplies. Included by exactly those files, inside an unnamed
// namespace, so no instantiation is shared between differently compiled objects.
#pragma once

#include <cstdint>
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

// Converts 2 × V::kLanes pixels given as (Y, Cr) and (Y, Cb) word pairs and stores them,
// with streaming stores (dst aligned to V::kStreamAlign) when kStream.
template <class V, bool kStream>
inline void storePixels(typename V::Reg rg, typename V::Reg b0, uint32_t* dst) {
  if constexpr (kStream) {
    V::stream(dst, V::unpacklo16(rg, b0));
    V::stream(dst + V::kLanes, V::unpackhi16(rg, b0));
  } else {
    V::store(dst, V::unpacklo16(rg, b0));
    V::store(dst + V::kLanes, V::unpackhi16(rg, b0));
  }
}

template <class V, class S, bool kStream>
inline void convertStore(const Consts<V>& c, typename V::Reg a1, typename V::Reg b1, typename V::Reg a2,
                         typename V::Reg b2, uint32_t* dst) {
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
    storePixels<V, kStream>(rg, V::srli16(b, 8), dst);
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
  storePixels<V, kStream>(rg, V::unpackhi8(rb, V::zero()), dst);
}

// A picture not in cache waits on its memory more than on the arithmetic, so each line is
// asked for ahead of its use: destination lines for writing, running on into the row that is
// written next; source lines straight on in memory, where the next row read (or the one after
// it, in a woven frame) lies. Streamed rows bypass the cache and prefetch nothing. An SSE2
// iteration covers half a line and asks for it twice, cheaper than testing which half.
constexpr size_t kDestAheadBytes = 2048, kSourceAheadBytes = 2048;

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
// `done` prefetched at destAhead + 4 × done.
template <class V, class Src, class S, bool kStream>
size_t span(const Consts<V>& consts, const uint8_t* src, uint32_t* dst, size_t from, size_t to,
            uintptr_t destAhead) {
  // A local copy: vector stores may alias any memory, so constants read through the reference
  // would be loaded again after every store instead of staying in registers.
  const Consts<V> c = consts;
  constexpr size_t step = 2 * V::kLanes;
  const uintptr_t srcAhead = reinterpret_cast<uintptr_t>(src) + kSourceAheadBytes;
  size_t done = from;
  for (; done + step <= to; done += step) {
    if constexpr (!kStream) {
      prefetchWrite(destAhead + 4 * done);
      prefetchRead(srcAhead + Src::kBytes * done);
    }
    typename V::Reg a1, b1, a2, b2;
    Src::pairs(src + Src::kBytes * done, a1, b1, a2, b2);
    convertStore<V, S, kStream>(c, a1, b1, a2, b2, dst + done);
  }
  return done;
}

// The pixels whose line ahead still lies in this row, then those whose line ahead lies in
// the next (or, without one, just past this row).
template <class V, class Src, class S, bool kStream>
uint32_t rowOf(const Consts<V>& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, uint32_t* next) {
  const size_t rowBytes = size_t{pixels} * 4;
  const uintptr_t here = reinterpret_cast<uintptr_t>(dst) + kDestAheadBytes;
  const uintptr_t there =
      next != nullptr ? reinterpret_cast<uintptr_t>(next) + kDestAheadBytes - rowBytes : here;
  const size_t split = rowBytes > kDestAheadBytes ? (rowBytes - kDestAheadBytes) / 4 : 0;
  const size_t done = span<V, Src, S, kStream>(c, src, dst, 0, split, here);
  return static_cast<uint32_t>(span<V, Src, S, kStream>(c, src, dst, done, pixels, there));
}

// Streaming stores need a row aligned to the register; other rows take ordinary stores.
template <class V>
bool streamable(RowStore store, const uint32_t* dst) {
  return store == RowStore::kStream && (reinterpret_cast<uintptr_t>(dst) & (V::kStreamAlign - 1)) == 0;
}

// Runs body(consts, steps, stream) with the steps and the store kind as types, so each
// combination gets its own loop instead of a test per store.
template <class V, class Body>
uint32_t dispatch(const VectorCoeffs& coeffs, const uint32_t* dst, RowStore store, Body body) {
  const Consts<V> c(coeffs);
  auto withSteps = [&](auto stream) {
    if (coeffs.unitGain && coeffs.plainLimits) return body(c, Steps<false, false>{}, stream);
    if (coeffs.unitGain) return body(c, Steps<false, true>{}, stream);
    if (coeffs.plainLimits) return body(c, Steps<true, false>{}, stream);
    return body(c, Steps<true, true>{}, stream);
  };
  return streamable<V>(store, dst) ? withSteps(std::true_type{}) : withSteps(std::false_type{});
}

template <class V>
uint32_t row444(const VectorCoeffs& coeffs, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                RowStore store, uint32_t* next) {
  return dispatch<V>(coeffs, dst, store, [&](const Consts<V>& c, auto steps, auto stream) {
    return rowOf<V, Source444<V>, decltype(steps), decltype(stream)::value>(c, src, dst, pixels, next);
  });
}

template <class V>
uint32_t row422(const VectorCoeffs& coeffs, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                RowStore store, uint32_t* next) {
  return dispatch<V>(coeffs, dst, store, [&](const Consts<V>& c, auto steps, auto stream) {
    return rowOf<V, Source422<V>, decltype(steps), decltype(stream)::value>(c, src, dst, pixels, next);
  });
}

}  // namespace
}  // namespace kordal::unpack
