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
        blue(V::set32(pairWord(c.blue))),
        unitGain(c.unitGain) {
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
  bool unitGain;
};

// Steps 2-4 of the pixel rule for one register of sums: shift, output gain and shift.
template <class V>
inline typename V::Reg scaleChannel(const Consts<V>& c, typename V::Reg sum, int ch) {
  typename V::Reg x = V::srai32(V::add32(sum, c.bias[ch]), 8);
  if (!c.unitGain) x = V::srai32(V::mullo32(x, c.gain[ch]), 8);
  return x;
}

// Offset and limits in saturating 16-bit lanes: every limit lies in 0..255 and every offset
// in -127..127, so a saturated value ends at the same limit as the exact one.
template <class V>
inline typename V::Reg finishChannel(const Consts<V>& c, typename V::Reg lo, typename V::Reg hi, int ch) {
  typename V::Reg w = V::adds16(V::packs32(lo, hi), c.offset[ch]);
  return V::max16(V::min16(w, c.upper[ch]), c.lower[ch]);
}

// Converts 2 × V::kLanes pixels given as (Y, Cr) and (Y, Cb) word pairs and stores them,
// with streaming stores (dst aligned to V::kStreamAlign) when kStream.
template <class V, bool kStream>
inline void convertStore(const Consts<V>& c, typename V::Reg a1, typename V::Reg b1, typename V::Reg a2,
                         typename V::Reg b2, uint32_t* dst) {
  using R = typename V::Reg;
  const R r =
      finishChannel(c, scaleChannel(c, V::madd(a1, c.red), 0), scaleChannel(c, V::madd(a2, c.red), 0), 0);
  const R g = finishChannel(c, scaleChannel(c, V::add32(V::madd(a1, c.greenCr), V::madd(b1, c.greenCb)), 1),
                            scaleChannel(c, V::add32(V::madd(a2, c.greenCr), V::madd(b2, c.greenCb)), 1), 1);
  const R b =
      finishChannel(c, scaleChannel(c, V::madd(b1, c.blue), 2), scaleChannel(c, V::madd(b2, c.blue), 2), 2);
  const R rb = V::packus16(r, b);
  const R rg = V::unpacklo8(rb, V::packus16(g, g));
  const R b0 = V::unpackhi8(rb, V::zero());
  if constexpr (kStream) {
    V::stream(dst, V::unpacklo16(rg, b0));
    V::stream(dst + V::kLanes, V::unpackhi16(rg, b0));
  } else {
    V::store(dst, V::unpacklo16(rg, b0));
    V::store(dst + V::kLanes, V::unpackhi16(rg, b0));
  }
}

// 4:4:4 pixels are Y, Cb, Cr, unused: (Y, Cr) is a mask, (Y, Cb) a mask and a shift.
template <class V>
inline void pairs444(typename V::Reg px, typename V::Reg& a, typename V::Reg& b) {
  a = V::and_(px, V::set32(0x00FF00FF));
  b = V::or_(V::and_(px, V::set32(0xFF)), V::slli32(V::and_(px, V::set32(0xFF00)), 8));
}

template <class V, bool kStream>
uint32_t row444(const Consts<V>& c, const uint8_t* src, uint32_t* dst, uint32_t pixels) {
  constexpr uint32_t step = 2 * V::kLanes;
  uint32_t done = 0;
  for (; done + step <= pixels; done += step) {
    typename V::Reg a1, b1, a2, b2;
    pairs444<V>(V::load(src + 4 * done), a1, b1);
    pairs444<V>(V::load(src + 4 * (done + V::kLanes)), a2, b2);
    convertStore<V, kStream>(c, a1, b1, a2, b2, dst + done);
  }
  return done;
}

template <class V, bool kStream>
uint32_t row422(const Consts<V>& c, const uint8_t* src, uint32_t* dst, uint32_t pixels) {
  constexpr uint32_t step = 2 * V::kLanes;
  uint32_t done = 0;
  for (; done + step <= pixels; done += step) {
    typename V::Reg a1, b1, a2, b2;
    V::pairs422(src + 2 * done, a1, b1, a2, b2);
    convertStore<V, kStream>(c, a1, b1, a2, b2, dst + done);
  }
  return done;
}

// Streaming stores need a row aligned to the register; other rows take ordinary stores.
template <class V>
bool streamable(RowStore store, const uint32_t* dst) {
  return store == RowStore::kStream && (reinterpret_cast<uintptr_t>(dst) & (V::kStreamAlign - 1)) == 0;
}

// Runs body(consts, stream) with stream a std::bool_constant, so each store kind gets its
// own loop instead of a test per store.
template <class V, class Body>
uint32_t withStore(const VectorCoeffs& coeffs, const uint32_t* dst, RowStore store, Body body) {
  const Consts<V> c(coeffs);
  return streamable<V>(store, dst) ? body(c, std::true_type{}) : body(c, std::false_type{});
}

template <class V>
uint32_t row444(const VectorCoeffs& coeffs, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                RowStore store) {
  return withStore<V>(coeffs, dst, store, [&](const Consts<V>& c, auto stream) {
    return row444<V, decltype(stream)::value>(c, src, dst, pixels);
  });
}

template <class V>
uint32_t row422(const VectorCoeffs& coeffs, const uint8_t* src, uint32_t* dst, uint32_t pixels,
                RowStore store) {
  return withStore<V>(coeffs, dst, store, [&](const Consts<V>& c, auto stream) {
    return row422<V, decltype(stream)::value>(c, src, dst, pixels);
  });
}

}  // namespace
}  // namespace kordal::unpack
