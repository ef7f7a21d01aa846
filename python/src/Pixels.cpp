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

Converter::Converter(hKORDAL board, Format format, Geometry geometry)
    : board_(board), format_(format), geometry_(geometry) {
  if (geometry.width == 0 || geometry.height == 0)
    failWithout(ErrorKind::General, "the board's window is empty (" + std::to_string(geometry.width) + "x" +
                                        std::to_string(geometry.height) + ")");
  if (format == Format::Raw && geometry.monochrome)
    failWithout(ErrorKind::General, "a monochrome window has no 4:2:2 chroma; snap 'gray' instead");
  const size_t pixels = size_t(geometry.width) * geometry.height;
  if (format == Format::Rgb) scratch_.resize(pixels * 4);
  if (format == Format::Gray && !geometry.monochrome) scratch_.resize(pixels * 2);
}

size_t Converter::channels() const {
  switch (format_) {
    case Format::Rgb:
      return 3;
    case Format::Bgrx:
      return 4;
    case Format::Raw:
      return 2;
    case Format::Gray:
      break;
  }
  return 1;
}

void Converter::decode(const void* raw, uint8_t* out, int32_t stride, int32_t format) {
  int32_t s = stride;
  check(KORDAL_Decode(board_, raw, out, &s, format), "decoding the frame");
}

// RGB32 from the decoder holds the bytes red, green, blue, 0: what libyuv calls ABGR, so
// dropping the fourth byte is its ARGB-to-RGB24 and swapping red and blue its ABGR-to-ARGB.
// The 4:2:2 copy holds Y, Cr, Y, Cb: the luma sits where libyuv's YUY2 keeps it.
Image Converter::convert(const void* raw) {
  const int w = int(geometry_.width), h = int(geometry_.height);
  Image image{std::unique_ptr<uint8_t[]>(new uint8_t[size_t(w) * h * channels()]), size_t(h), size_t(w),
              channels()};
  uint8_t* out = image.data.get();
  switch (format_) {
    case Format::Rgb:
      decode(raw, scratch_.data(), w * 4, KORDAL_FORMAT_RGB32);
      libyuv::ARGBToRGB24(scratch_.data(), w * 4, out, w * 3, w, h);
      break;
    case Format::Bgrx:
      decode(raw, out, w * 4, KORDAL_FORMAT_RGB32);
      libyuv::ABGRToARGB(out, w * 4, out, w * 4, w, h);
      break;
    case Format::Gray:
      if (geometry_.monochrome) {
        decode(raw, out, w, KORDAL_FORMAT_YCRCB422);
      } else {
        decode(raw, scratch_.data(), w * 2, KORDAL_FORMAT_YCRCB422);
        libyuv::YUY2ToY(scratch_.data(), w * 2, out, w, w, h);
      }
      break;
    case Format::Raw:
      decode(raw, out, w * 2, KORDAL_FORMAT_YCRCB422);
      break;
  }
  return image;
}

}  // namespace kpy
