// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames in the layouts the module hands out, made from the SDK's own decoder output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KORDAL.h"

namespace kpy {

enum class Format { Rgb, Bgrx, Gray, Raw };

Format formatNamed(const std::string& name);

// The picture size the decoder produces for the configuration the board took.
struct Geometry {
  uint32_t width = 0, height = 0;
  bool monochrome = false;
};

Geometry geometryOf(const CameraConfig& config);

using Buffer = std::unique_ptr<uint8_t[]>;

// Buffers of one size that come back when the array made on them is freed, so a grab's
// frames do not each map and fault in fresh memory. Any thread.
class BufferPool {
 public:
  BufferPool(size_t bytes, size_t keep) : bytes_(bytes), keep_(keep) {}
  // A buffer given back earlier, else a new one.
  Buffer take();
  // Keeps the buffer for a later take() while fewer than `keep` wait, else frees it.
  void give(Buffer buffer);

 private:
  const size_t bytes_, keep_;
  std::mutex mutex_;
  std::vector<Buffer> kept_;
};

// Pixels owned by the module: `height` rows of `width` pixels, `pixelStride` bytes apart, of
// which the first `channels` bytes are the pixel's. When `pool` is set, the memory goes back
// to it with the Image.
struct Image {
  Buffer data;
  size_t height = 0, width = 0, channels = 0, pixelStride = 0;
  std::shared_ptr<BufferPool> pool;
  Image() = default;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;
  ~Image();
};

// Turns raw frames of one geometry into Images of one format in two steps: the SDK's decoder
// into a buffer of decodedBytes(), then finish(), which makes the format from it. The steps
// keep no state, so they may run on different threads.
class Converter {
 public:
  Converter(hKORDAL board, Format format, Geometry geometry);
  size_t decodedBytes() const;
  // The size of the packed copy that rgb and a colour window's gray are made into.
  size_t packedBytes() const;
  // `raw` is a frame as the SDK delivered it; it is only read during the call.
  void decode(const void* raw, uint8_t* decoded) const;
  // The Image of a decoded frame. bgrx, raw and a monochrome window's gray keep the decoded
  // buffer (owned by `decodedPool` when given); rgb and a colour window's gray take a buffer
  // of packedBytes() from `packedPool` (when given) and give `decoded` back.
  Image finish(Buffer decoded, const std::shared_ptr<BufferPool>& decodedPool,
               const std::shared_ptr<BufferPool>& packedPool) const;
  Image convert(const void* raw) const;
  // Whether finish() packs the decoded pixels into a buffer of its own.
  bool packs() const;

 private:
  int32_t sdkFormat() const;
  size_t sdkBytesPerPixel() const;

  hKORDAL board_;
  Format format_;
  Geometry geometry_;
};

}  // namespace kpy
