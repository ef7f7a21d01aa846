// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX2 row kernels: eight 32-bit lanes, sixteen pixels an iteration. Every operation stays
// inside its 128-bit half, which the store order of RowKernel.h relies on.
#include <immintrin.h>

#include "RowKernel.h"

namespace kordal::unpack {
namespace {

// Supplies the AVX2 register operations from which RowKernel.h builds its row loops, and
// instantiates those loops for 4:2:2 and 4:4:4 sources. Each iteration loads sixteen pixels as two
// registers of eight, computes the channels in 32-bit lanes, packs them and stores two registers.
// The packs interleave the two registers by 128-bit halves, and the final 16-bit unpacks restore
// pixel order, so replacing one of these operations with a lane-crossing form would scramble the
// output.
struct Avx2 {
  using Reg = __m256i;
  static constexpr uint32_t kLanes = 8;
  static Reg zero() { return _mm256_setzero_si256(); }
  static Reg set32(int32_t v) { return _mm256_set1_epi32(v); }
  static Reg set16(int16_t v) { return _mm256_set1_epi16(v); }
  static Reg load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(uint32_t* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  // The streaming store faults on an address that is not 32-byte aligned; streamable() tests
  // against this value and falls back to store().
  static constexpr uintptr_t kStreamAlign = 32;
  static void stream(uint32_t* p, Reg v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
  static Reg madd(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
  static Reg add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
  // The shift keeps the sign, so a negative sum stays negative and is later limited at the bottom
  // instead of wrapping to a large value.
  static Reg srai32(Reg a, int n) { return _mm256_srai_epi32(a, n); }
  static Reg slli32(Reg a, int n) { return _mm256_slli_epi32(a, n); }
  static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg or_(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static Reg mullo32(Reg a, Reg b) { return _mm256_mullo_epi32(a, b); }
  // Per half, four lanes of `a` are followed by four of `b`: pixels 0-3, 8-11, then 4-7, 12-15.
  static Reg packs32(Reg a, Reg b) { return _mm256_packs_epi32(a, b); }
  static Reg adds16(Reg a, Reg b) { return _mm256_adds_epi16(a, b); }
  static Reg min16(Reg a, Reg b) { return _mm256_min_epi16(a, b); }
  static Reg max16(Reg a, Reg b) { return _mm256_max_epi16(a, b); }
  static Reg packus16(Reg a, Reg b) { return _mm256_packus_epi16(a, b); }
  // Enables the short path of convertStore: a sum of 70000 packs to 65535, whose high byte is 255,
  // 30000 gives 117, and a negative sum gives 0.
  static constexpr bool kPackus32 = true;
  static Reg packus32(Reg a, Reg b) { return _mm256_packus_epi32(a, b); }
  static Reg srli16(Reg a, int n) { return _mm256_srli_epi16(a, n); }
  static Reg unpacklo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
  static Reg unpackhi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
  static Reg unpacklo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }

  // Eight pixels (16 bytes) go to both halves; the low half takes pixels 0-3, the high half
  // 4-7. Each dword gets (Y, 0, chroma, 0); -1 bytes read as zero.
  static void pairs422(const uint8_t* src, Reg& a1, Reg& b1, Reg& a2, Reg& b2) {
    // Source bytes run Y0, Cr, Y1, Cb, so two neighbours share their chroma: pixel 0 takes bytes 0
    // and 1, pixel 1 takes bytes 2 and 1. The Cb mask differs only in the chroma index, 3 instead
    // of 1.
    const Reg cr = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 1, -1, 4, -1, 5, -1, 6, -1, 5, -1,  //
                                    8, -1, 9, -1, 10, -1, 9, -1, 12, -1, 13, -1, 14, -1, 13, -1);
    const Reg cb = _mm256_setr_epi8(0, -1, 3, -1, 2, -1, 3, -1, 4, -1, 7, -1, 6, -1, 7, -1,  //
                                    8, -1, 11, -1, 10, -1, 11, -1, 12, -1, 15, -1, 14, -1, 15, -1);
    // The byte shuffle cannot reach across halves, so each half needs its own copy of the 16
    // bytes.
    const Reg x1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    const Reg x2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
    a1 = _mm256_shuffle_epi8(x1, cr);
    b1 = _mm256_shuffle_epi8(x1, cb);
    a2 = _mm256_shuffle_epi8(x2, cr);
    b2 = _mm256_shuffle_epi8(x2, cb);
  }
};

}  // namespace

// Returns the number of pixels converted, the largest multiple of 16 within `pixels`: 40 gives 32,
// and fewer than 16 gives 0. The rest of the row is left to the caller.
uint32_t Row422Avx2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next) {
  return row422<Avx2>(c, src, dst, pixels, store, next);
}

// Same return rule as Row422Avx2, but each iteration reads 64 source bytes instead of 32.
uint32_t Row444Avx2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next) {
  return row444<Avx2>(c, src, dst, pixels, store, next);
}

}  // namespace kordal::unpack
