// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Pixels.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <stdexcept>

#include "Errors.h"

namespace kpy {

Format formatNamed(const std::string& name) {
  if (name == "rgb") return Format::Rgb;
  if (name == "bgrx") return Format::Bgrx;
  if (name == "gray") return Format::Gray;
  if (name == "raw") return Format::Raw;
  throw std::invalid_argument("format must be 'rgb', 'bgrx', 'gray' or 'raw', not '" + name + "'");
}

Geometry geometryOf(const CameraConfig& config) {
  const SnapData& s = config.videoFrequency != 0 ? config.snapDataNTSC : config.snapDataPAL;
  return Geometry{s.xPixels, s.yPixels, s.monochrome != 0};
}

Buffer BufferPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      Buffer buffer = std::move(kept_.back());
      kept_.pop_back();
      return buffer;
    }
  }
  return Buffer(new uint8_t[bytes_]);
}

void BufferPool::give(Buffer buffer) {
  std::lock_guard lock(mutex_);
  if (kept_.size() < keep_) kept_.push_back(std::move(buffer));
}

Image::~Image() {
  if (pool != nullptr && data != nullptr) pool->give(std::move(data));
}

Converter::Converter(hKORDAL board, Format format, Geometry geometry)
    : board_(board), format_(format), geometry_(geometry) {
  if (geometry.width == 0 || geometry.height == 0)
    failWithout(ErrorKind::General, "the board's window is empty (" + std::to_string(geometry.width) + "x" +
                                        std::to_string(geometry.height) + ")");
  if (format == Format::Raw && geometry.monochrome)
    failWithout(ErrorKind::General, "a monochrome window has no 4:2:2 chroma; snap 'gray' instead");
}

// Colour comes from the decoder's RGB32, luma and raw from its 4:2:2 copy (one byte per
// pixel for a monochrome window).
int32_t Converter::sdkFormat() const {
  return format_ == Format::Rgb || format_ == Format::Bgrx ? KORDAL_FORMAT_RGB32 : KORDAL_FORMAT_YCRCB422;
}

size_t Converter::sdkBytesPerPixel() const {
  if (sdkFormat() == KORDAL_FORMAT_RGB32) return 4;
  return geometry_.monochrome ? 1 : 2;
}

bool Converter::packs() const {
  return format_ == Format::Rgb || (format_ == Format::Gray && !geometry_.monochrome);
}

size_t Converter::packedBytes() const {
  return size_t(geometry_.width) * geometry_.height * (format_ == Format::Rgb ? 3 : 1);
}

size_t Converter::decodedBytes() const {
  return size_t(geometry_.width) * geometry_.height * sdkBytesPerPixel();
}

void Converter::decode(const void* raw, uint8_t* decoded) const {
  int32_t stride = int32_t(geometry_.width * sdkBytesPerPixel());
  check(KORDAL_Decode(board_, raw, decoded, &stride, sdkFormat()), "decoding the frame");
}

// RGB32 from the decoder holds the bytes red, green, blue, 0 (libyuv calls that ABGR): rgb
// packs the first three of each pixel into rows of their own, so the array is C-contiguous
// as image libraries want it, and bgrx swaps red and blue in place. The 4:2:2 copy holds Y,
// Cr, Y, Cb: raw is that copy, and the luma sits where libyuv's YUY2 keeps it.
Image Converter::finish(Buffer decoded, const std::shared_ptr<BufferPool>& decodedPool,
                        const std::shared_ptr<BufferPool>& packedPool) const {
  const int w = int(geometry_.width), h = int(geometry_.height);
  Image image;
  image.height = size_t(h);
  image.width = size_t(w);
  image.pixelStride = sdkBytesPerPixel();
  switch (format_) {
    case Format::Rgb:
      image.channels = 3;
      break;
    case Format::Bgrx:
      image.channels = 4;
      libyuv::ABGRToARGB(decoded.get(), w * 4, decoded.get(), w * 4, w, h);
      break;
    case Format::Raw:
      image.channels = 2;
      break;
    case Format::Gray:
      image.channels = 1;
      break;
  }
  if (!packs()) {
    image.data = std::move(decoded);
    image.pool = decodedPool;
    return image;
  }
  image.pixelStride = image.channels;
  image.data = packedPool != nullptr ? packedPool->take() : Buffer(new uint8_t[packedBytes()]);
  image.pool = packedPool;
  if (format_ == Format::Rgb)
    libyuv::ABGRToRAW(decoded.get(), w * 4, image.data.get(), w * 3, w, h);
  else
    libyuv::YUY2ToY(decoded.get(), w * 2, image.data.get(), w, w, h);
  if (decodedPool != nullptr) decodedPool->give(std::move(decoded));
  return image;
}

Image Converter::convert(const void* raw) const {
  Buffer decoded(new uint8_t[decodedBytes()]);
  decode(raw, decoded.get());
  return finish(std::move(decoded), nullptr, nullptr);
}

}  // namespace kpy
