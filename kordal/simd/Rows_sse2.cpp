// SPDX-License-Identifier: LGPL-2.1-or-later
// SSE2 row kernels: four 32-bit lanes, eight pixels an iteration.
#include <emmintrin.h>

#include "RowKernel.h"

namespace kordal::unpack {
namespace {

// Stateless register operations, passed as the template argument to row422 and row444, which
// supply the row loop for this 128-bit width.
struct Sse2 {
  using Reg = __m128i;
  static constexpr uint32_t kLanes = 4;
  static Reg zero() { return _mm_setzero_si128(); }
  static Reg set32(int32_t v) { return _mm_set1_epi32(v); }
  static Reg set16(int16_t v) { return _mm_set1_epi16(v); }
  static Reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint32_t* p, Reg v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // The streaming store below faults unless its address is a multiple of 16, whereas store() takes
  // any address.
  static constexpr uintptr_t kStreamAlign = 16;
  static void stream(uint32_t* p, Reg v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
  static Reg madd(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
  static Reg add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
  static Reg srai32(Reg a, int n) { return _mm_srai_epi32(a, n); }
  static Reg slli32(Reg a, int n) { return _mm_slli_epi32(a, n); }
  static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg or_(Reg a, Reg b) { return _mm_or_si128(a, b); }
  // Low 32 bits of each product, from the two even/odd 64-bit multiplies.
  static Reg mullo32(Reg a, Reg b) {
    // The multiply reads only lanes 0 and 2, so the next line shifts lanes 1 and 3 down into those
    // places. Unsigned multiplies serve signed values too, as the low 32 bits of the product are
    // the same.
    const Reg even = _mm_mul_epu32(a, b);
    const Reg odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
    // Each shuffle gathers the low halves of its two products, (p0, p2) and (p1, p3); interleaving
    // them restores the order p0 p1 p2 p3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  }
  static Reg packs32(Reg a, Reg b) { return _mm_packs_epi32(a, b); }
  static Reg adds16(Reg a, Reg b) { return _mm_adds_epi16(a, b); }
  static Reg min16(Reg a, Reg b) { return _mm_min_epi16(a, b); }
  static Reg max16(Reg a, Reg b) { return _mm_max_epi16(a, b); }
  static Reg packus16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
  static constexpr bool kPackus32 = false;  // an SSE4.1 instruction
  static Reg unpacklo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
  static Reg unpackhi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
  static Reg unpacklo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }

  // Words Y0 Cr Y1 Cb of each group become (Y0, Cr) (Y1, Cr) and (Y0, Cb) (Y1, Cb).
  static void pairs422(const uint8_t* src, Reg& a1, Reg& b1, Reg& a2, Reg& b2) {
    const Reg raw = load(src);
    // Interleaving with zero widens bytes to words: lo holds pixels 0 to 3, hi pixels 4 to 7.
    const Reg lo = _mm_unpacklo_epi8(raw, zero());
    const Reg hi = _mm_unpackhi_epi8(raw, zero());
    // The selectors take words 0, 1, 2, 1 for the Cr pairs and 0, 3, 2, 3 for the Cb pairs. Source
    // bytes 10 20 30 40 give (10, 20) (30, 20) in a1 and (10, 40) (30, 40) in b1.
    a1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
    b1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(3, 2, 3, 0)), _MM_SHUFFLE(3, 2, 3, 0));
    a2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
    b2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, _MM_SHUFFLE(3, 2, 3, 0)), _MM_SHUFFLE(3, 2, 3, 0));
  }
};

}  // namespace

// Returns how many pixels were converted; the caller finishes the rest of the row with the scalar
// code.
uint32_t Row422Sse2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next) {
  return row422<Sse2>(c, src, dst, pixels, store, next);
}

uint32_t Row444Sse2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next) {
  return row444<Sse2>(c, src, dst, pixels, store, next);
}

}  // namespace kordal::unpack
