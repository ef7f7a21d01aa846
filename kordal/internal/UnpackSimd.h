// SPDX-License-Identifier: LGPL-2.1-or-later
// The vector row kernels behind ConvertRow422/444; each is built with its own instruction set.
#pragma once

#include <cstdint>

#include "internal/Unpack.h"

namespace kordal::unpack {

// The converter values the vector kernels need: the multiply-add pairs and the constants of
// the offsets, folded modulo 2^32 exactly as the scalar arithmetic wraps.
struct VectorCoeffs {
  int16_t red[2];      // (Y, Cr) pair
  int16_t greenCr[2];  // (Y, Cr) pair
  int16_t greenCb[2];  // (Y, Cb) pair, Y weight 0
  int16_t blue[2];     // (Y, Cb) pair
  int32_t bias[3];     // folded offsets of the three sums
  int32_t outGain[3];
  bool unitGain;     // all output gains 256: the second scale is the identity
  bool plainLimits;  // no output offset, limits 0 and 255: the packs to bytes clamp alone
  int16_t outOffset[3];
  int16_t lower[3], upper[3];
};

// False when a coefficient does not fit the 16-bit multiply-add.
bool MakeVectorCoeffs(const CscKernel& k, VectorCoeffs& out);

// How a row kernel writes: through the caches, or streaming past them (the caller then
// fences once, after its last row).
enum class RowStore { kCached, kStream };

// Each converts whole vectors and leaves the tail (returned count done) to the caller. `next`
// is the destination row written after this one (null if none), whose start a cached row
// prefetches while it finishes.
uint32_t Row422Sse2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next);
uint32_t Row444Sse2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next);
uint32_t Row422Avx2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next);
uint32_t Row444Avx2(const VectorCoeffs& c, const uint8_t* src, uint32_t* dst, uint32_t pixels, RowStore store,
                    uint32_t* next);

}  // namespace kordal::unpack
