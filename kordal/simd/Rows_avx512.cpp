// AVX-512 (F and BW) row kernels: sixteen 32-bit lanes, thirty-two pixels an iteration. As in
// the AVX2 kernels every operation stays inside its 128-bit quarter, which the store order of
// RowKernel.h relies on: quarter k of a register holds pixels 4k to 4k + 3.
// GCC 12's AVX-512 intrinsics pass "undefined" registers through, which its flow analysis
// takes for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include "RowKernel.h"

namespace kordal::unpack {
namespace {

struct Avx512 {
  using Reg = __m512i;
  static constexpr uint32_t kLanes = 16;
  static Reg zero() { return _mm512_setzero_si512(); }
  static Reg set32(int32_t v) { return _mm512_set1_epi32(v); }
  static Reg set16(int16_t v) { return _mm512_set1_epi16(v); }
  static Reg load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(uint32_t* p, Reg v) { _mm512_storeu_si512(p, v); }
  static constexpr uintptr_t kStreamAlign = 64;
  static void stream(uint32_t* p, Reg v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v); }
  static Reg madd(Reg a, Reg b) { return _mm512_madd_epi16(a, b); }
  static Reg add32(Reg a, Reg b) { return _mm512_add_epi32(a, b); }
  static Reg srai32(Reg a, int n) { return _mm512_srai_epi32(a, static_cast<unsigned>(n)); }
  static Reg slli32(Reg a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }
  static Reg and_(Reg a, Reg b) { return _mm512_and_si512(a, b); }
  static Reg or_(Reg a, Reg b) { return _mm512_or_si512(a, b); }
  static Reg mullo32(Reg a, Reg b) { return _mm512_mullo_epi32(a, b); }
  static Reg packs32(Reg a, Reg b) { return _mm512_packs_epi32(a, b); }
  static Reg adds16(Reg a, Reg b) { return _mm512_adds_epi16(a, b); }
  static Reg min16(Reg a, Reg b) { return _mm512_min_epi16(a, b); }
  static Reg max16(Reg a, Reg b) { return _mm512_max_epi16(a, b); }
  static Reg packus16(Reg a, Reg b) { return _mm512_packus_epi16(a, b); }
  static constexpr bool kPackus32 = true;
  static Reg packus32(Reg a, Reg b) { return _mm512_packus_epi32(a, b); }
  static Reg srli16(Reg a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
  static Reg unpacklo8(Reg a, Reg b) { return _mm512_unpacklo_epi8(a, b); }
  static Reg unpackhi8(Reg a, Reg b) { return _mm512_unpackhi_epi8(a, b); }
  static Reg unpacklo16(Reg a, Reg b) { return _mm512_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm512_unpackhi_epi16(a, b); }

  // Sixteen 4-byte pixels as 48 bytes: each quarter drops its fourth bytes, the quarters'
  // twelve bytes are joined, and a masked store writes just those (nothing spills).
  static constexpr size_t kStore24Spill = 0;
  static void store24(uint8_t* p, Reg px) {
    const Reg drop =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const Reg order = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const Reg joined = _mm512_permutexvar_epi32(order, _mm512_shuffle_epi8(px, drop));
    _mm512_mask_storeu_epi8(p, (__mmask64{1} << 48) - 1, joined);
  }

  // Sixteen pixels (32 bytes): quarter k gets bytes 8k to 8k + 7 (pixels 4k to 4k + 3) in both
  // of its halves, then each dword (Y, 0, chroma, 0); -1 bytes read as zero.
  static void pairs422(const uint8_t* src, Reg& a1, Reg& b1, Reg& a2, Reg& b2) {
    const Reg cr =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 1, -1, 2, -1, 1, -1, 4, -1, 5, -1, 6, -1, 5, -1));
    const Reg cb =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 3, -1, 2, -1, 3, -1, 4, -1, 7, -1, 6, -1, 7, -1));
    const Reg spread = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
    const Reg x1 = _mm512_permutexvar_epi64(
        spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src))));
    const Reg x2 = _mm512_permutexvar_epi64(
        spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32))));
    a1 = _mm512_shuffle_epi8(x1, cr);
    b1 = _mm512_shuffle_epi8(x1, cb);
    a2 = _mm512_shuffle_epi8(x2, cr);
    b2 = _mm512_shuffle_epi8(x2, cb);
  }
};

}  // namespace

uint32_t Row422Avx512(const VectorCoeffs& c, const uint8_t* src, uint8_t* dst, uint32_t pixels,
                      RowStore store, PixelLayout layout, uint8_t* ahead) {
  return row422<Avx512>(c, src, dst, pixels, store, layout, ahead);
}

uint32_t Row444Avx512(const VectorCoeffs& c, const uint8_t* src, uint8_t* dst, uint32_t pixels,
                      RowStore store, PixelLayout layout, uint8_t* ahead) {
  return row444<Avx512>(c, src, dst, pixels, store, layout, ahead);
}

}  // namespace kordal::unpack
