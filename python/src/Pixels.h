// Frames in the layouts the module hands out, made from the SDK's own decoder output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Pixels owned by the module: rows of width * channels bytes, no padding.
struct Image {
  std::unique_ptr<uint8_t[]> data;
  size_t height = 0, width = 0, channels = 0;
};

// Turns raw frames of one geometry into Images of one format. Not shared between threads.
class Converter {
 public:
  Converter(hKORDAL board, Format format, Geometry geometry);
  // `raw` is a frame as the SDK delivered it; it is only read during the call.
  Image convert(const void* raw);
  size_t channels() const;

 private:
  void decode(const void* raw, uint8_t* out, int32_t stride, int32_t format);

  hKORDAL board_;
  Format format_;
  Geometry geometry_;
  std::vector<uint8_t> scratch_;  // the decoder's output where a layout step follows it
};

}  // namespace kpy
