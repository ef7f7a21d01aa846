// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber's software decoding: converter settings, look-up table, raw frames to pixels and
// device-independent bitmaps.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "internal/ArgCheck.h"
#include "internal/CscFixedParams.h"
#include "internal/Grabber.h"
#include "internal/Unpack.h"
#include "log/Log.h"

KLOG_CATEGORY("Grabber unpacking functions");

namespace {

using namespace kordal::unpack;

constexpr int32_t kFormatYCrCb422 = 0;
constexpr int32_t kFormatYCrCb444 = 1;
constexpr int32_t kFormatRGB32 = 2;

const SnapData& activeSnapData(const CameraConfig& c) {
  // Written by get_VideoFrequency on another thread while a grab decodes.
  const int32_t frequency =
      std::atomic_ref<int32_t>(const_cast<int32_t&>(c.videoFrequency)).load(std::memory_order_relaxed);
  return frequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

FrameGeometry activeGeometry(const CGrabber& g) {
  const SnapData& s = activeSnapData(g.cameraConfig);
  return FrameGeometry{s.xPixels, s.yPixels, s.interlaced, s.monochrome};
}

CscKernel activeKernel(const CGrabber& g) {
  CscFixedParams fixed;
  const ColorSpaceConverterParams params = g.cscSnapshot();
  CscToFixed(&params, &fixed);
  return MakeKernel(fixed);
}

const uint32_t* activeLut(const CGrabber& g) {
  return g.lutBypass != 0 ? nullptr : g.lut;
}

}  // namespace

// Copies the converter settings into *pCSC (the caller passes a valid record). Returns 0.
uint32_t CGrabber::GetColorSpaceConverterParams(ColorSpaceConverterParams* pCSC) {
  *pCSC = cscSnapshot();
  return 0;
}

// Stores *pCSC as the converter settings of the next decode. Returns 0.
uint32_t CGrabber::SetColorSpaceConverterParams(const ColorSpaceConverterParams* pCSC) {
  storeCsc(*pCSC);
  return 0;
}

// A decode on the grab thread may read the settings while another thread stores new ones.
ColorSpaceConverterParams CGrabber::cscSnapshot() const {
  std::lock_guard lock(cscMutex_);
  return cscParams;
}

void CGrabber::storeCsc(const ColorSpaceConverterParams& params) {
  std::lock_guard lock(cscMutex_);
  cscParams = params;
}

// Copies the 256-entry table to pLUT. Returns 0, or 5 ("pLUT is NULL").
uint32_t CGrabber::GetLUT(uint32_t* pLUT) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pLUT, u"pLUT");
  std::memcpy(pLUT, lut, sizeof lut);
  return 0;
}

// Stores the 256 entries at pLUT as the table. Returns 0, or 5 ("pLUT is NULL").
uint32_t CGrabber::SetLUT(const uint32_t* pLUT) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pLUT, u"pLUT");
  std::memcpy(lut, pLUT, sizeof lut);
  return 0;
}

uint8_t CGrabber::GetEnableLUT() {
  return lutEnabled;
}

// Stores 1 for any non-zero flag, else 0, and returns the stored value.
uint8_t CGrabber::SetEnableLUT(uint32_t flag) {
  lutEnabled = flag != 0 ? 1 : 0;
  return lutEnabled;
}

// One pixel through the current converter (and table unless bypassed).
uint32_t CGrabber::ConvertPixel(uint8_t y, uint8_t cr, uint8_t cb) {
  return ConvertYCrCbPixel(activeKernel(*this), y, cr, cb, activeLut(*this));
}

void CGrabber::Decode_YToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride) {
  KLOG_SCOPE();
  DecodeYToRGB32(activeGeometry(*this), src, srcStride, dst, dstStride, activeLut(*this));
}

void CGrabber::Decode_YCrCb422ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                      int32_t dstStride) {
  KLOG_SCOPE();
  DecodeYCrCb422ToRGB32(activeGeometry(*this), activeKernel(*this), src, srcStride, dst, dstStride,
                        activeLut(*this));
}

void CGrabber::Decode_YCrCb444ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                      int32_t dstStride) {
  KLOG_SCOPE();
  DecodeYCrCb444ToRGB32(activeGeometry(*this), activeKernel(*this), src, srcStride, dst, dstStride,
                        activeLut(*this));
}

// Format 0 copies the two fields woven, format 1 writes nothing, any other converts.
void CGrabber::Decode_YCrCb422(const uint8_t* src, uint8_t* dst, int32_t dstStride, int32_t format) {
  KLOG_SCOPE();
  const FrameGeometry g = activeGeometry(*this);
  const int32_t srcStride = FormatStride(kFormatYCrCb422, g);
  if (format == kFormatYCrCb422) {
    CopyWoven(g, g.interlaced != 0, src, srcStride, dst, dstStride, RawPixelSize(kFormatYCrCb422, g));
  } else if (format != kFormatYCrCb444) {
    if (g.monochrome != 0)
      Decode_YToRGB32(src, srcStride, dst, dstStride);
    else
      Decode_YCrCb422ToRGB32(src, srcStride, dst, dstStride);
  }
}

// Format 1 copies (woven when interlaced), any other converts.
void CGrabber::Decode_YCrCb444(const uint8_t* src, uint8_t* dst, int32_t dstStride, int32_t format) {
  KLOG_SCOPE();
  const FrameGeometry g = activeGeometry(*this);
  const int32_t srcStride = FormatStride(kFormatYCrCb444, g);
  if (format != kFormatYCrCb444) {
    Decode_YCrCb444ToRGB32(src, srcStride, dst, dstStride);
  } else if (g.interlaced != 0) {
    CopyWoven(g, true, src, srcStride, dst, dstStride, RawPixelSize(kFormatYCrCb444, g));
  } else {
    CopyRect(src, srcStride, dst, dstStride, g.xPixels, g.yPixels, RawPixelSize(kFormatYCrCb444, g));
  }
}

// RGB32 raw frames are copied; only an interlaced value of exactly 1 weaves the second field.
void CGrabber::Decode_RGB32(const uint8_t* src, uint8_t* dst, int32_t dstStride) {
  KLOG_SCOPE();
  const FrameGeometry g = activeGeometry(*this);
  CopyWoven(g, g.interlaced == 1, src, 4 * static_cast<ptrdiff_t>(g.xPixels), dst, dstStride, 4);
}

namespace {

// The stride query both decoders answer: without a destination, the stride a destination needs
// is stored (0 first when the raw frame is missing too) and the call is refused with 5.
bool strideQuery(const void* pRaw, const void* pPixels, int32_t* pStrideSize, int32_t needed) {
  if (pRaw == nullptr) *pStrideSize = 0;
  if (pPixels != nullptr) return false;
  *pStrideSize = needed;
  setLastError(KORDAL_ERR_NULL_ARG);
  KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"pPixels is NULL");
  return true;
}

}  // namespace

// Decodes pRaw into pPixels with the caller's stride *pStrideSize, in `format` raised to the
// board's pixelFormat. Returns 0; 5 for a missing stride, destination or raw frame (a missing
// destination reports the needed stride in *pStrideSize) and for an output format above 2;
// 254 for a raw format the decoder does not know. Reads the geometry, converter and table
// without a lock.
uint32_t CGrabber::Decode(const void* pRaw, void* pPixels, int32_t* pStrideSize, int32_t format) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pStrideSize, u"pStrideSize");
  format = std::max(format, pixelFormat);
  const FrameGeometry g = activeGeometry(*this);
  const int32_t rawFormat = g.monochrome != 0 ? kFormatYCrCb422 : pixelFormat;
  // The stride rule knows no pixel size beyond RGB32; an unknown raw format is 254 below.
  if (format > kFormatRGB32 && rawFormat <= kFormatRGB32) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Output format %d is not supported", format);
    return KORDAL_ERR_NULL_ARG;
  }
  if (strideQuery(pRaw, pPixels, pStrideSize, FormatStride(format, g))) return KORDAL_ERR_NULL_ARG;
  KORDAL_REQUIRE_ARG(pRaw, u"pRawPixels");
  const auto* raw = static_cast<const uint8_t*>(pRaw);
  auto* dst = static_cast<uint8_t*>(pPixels);
  switch (rawFormat) {
    case kFormatYCrCb422:
      Decode_YCrCb422(raw, dst, *pStrideSize, format);
      break;
    case kFormatYCrCb444:
      Decode_YCrCb444(raw, dst, *pStrideSize, format);
      break;
    case kFormatRGB32:
      Decode_RGB32(raw, dst, *pStrideSize);
      break;
    default:
      return KORDAL_ERR_NOT_SUPPORTED;
  }
  return 0;
}

// Decode's pixels in another layout, made in the same pass. Returns 0; 5 for a missing
// argument (a missing destination reports the stride needed in *pStrideSize), an unknown
// layout, or grey asked of a colour geometry; 254 for a raw format the decoder does not know.
uint32_t CGrabber::DecodeTo(const void* pRaw, void* pPixels, int32_t* pStrideSize, int32_t layout) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pStrideSize, u"pStrideSize");
  const FrameGeometry g = activeGeometry(*this);
  const bool grey = layout == KORDAL_LAYOUT_GREY_FULL_RANGE;
  if ((layout < KORDAL_LAYOUT_RGBX || layout > KORDAL_LAYOUT_GREY_FULL_RANGE) ||
      (grey && g.monochrome == 0)) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Layout %d is not supported", layout);
    return KORDAL_ERR_NULL_ARG;
  }
  const PixelLayout pixels = layout == KORDAL_LAYOUT_RGB24         ? PixelLayout::kRgb24
                             : layout == KORDAL_LAYOUT_RGBA_OPAQUE ? PixelLayout::kRgbOpaque
                                                                   : PixelLayout::kRgb0;
  if (strideQuery(pRaw, pPixels, pStrideSize,
                  static_cast<int32_t>(g.xPixels * (grey ? 1 : LayoutPixelBytes(pixels)))))
    return KORDAL_ERR_NULL_ARG;
  KORDAL_REQUIRE_ARG(pRaw, u"pRawPixels");
  const auto* raw = static_cast<const uint8_t*>(pRaw);
  auto* dst = static_cast<uint8_t*>(pPixels);
  const int32_t stride = *pStrideSize;
  const int32_t rawFormat = g.monochrome != 0 ? kFormatYCrCb422 : pixelFormat;
  switch (rawFormat) {
    case kFormatYCrCb422: {
      const int32_t srcStride = FormatStride(kFormatYCrCb422, g);
      if (grey)
        CopyWovenFullRange(g, g.interlaced != 0, raw, srcStride, dst, stride);
      else if (g.monochrome != 0)
        DecodeYToRGB32(g, raw, srcStride, dst, stride, activeLut(*this), pixels);
      else
        DecodeYCrCb422ToRGB32(g, activeKernel(*this), raw, srcStride, dst, stride, activeLut(*this), pixels);
      break;
    }
    case kFormatYCrCb444:
      DecodeYCrCb444ToRGB32(g, activeKernel(*this), raw, FormatStride(kFormatYCrCb444, g), dst, stride,
                            activeLut(*this), pixels);
      break;
    case kFormatRGB32:
      CopyWovenRgb32(g, g.interlaced == 1, raw, 4 * static_cast<ptrdiff_t>(g.xPixels), dst, stride, pixels);
      break;
    default:
      return KORDAL_ERR_NOT_SUPPORTED;
  }
  return 0;
}

namespace {

// Frees a bitmap whose making failed and reports the system error of that step.
uint32_t failBitmap(HGLOBAL* phDIB, HGLOBAL memory) {
  if (memory != nullptr) GlobalFree(memory);
  *phDIB = nullptr;
  setLastSystemError(GetLastError());
  setLastError(KORDAL_ERR_NO_MEMORY);
  return KORDAL_ERR_NO_MEMORY;
}

}  // namespace

// Makes a bottom-up bitmap of the raw frame in movable global memory, stored in *phDIB; the
// caller frees it with GlobalFree. An 8-bit grey bitmap only where Decode writes one byte per
// pixel (monochrome and a 4:2:2 board), else 32 bits. Returns 0, 5 for a missing argument, 4
// when the memory cannot be had, or Decode's failure code (no bitmap is left then).
uint32_t CGrabber::ConvertPixels2DIB(const void* pRaw, uint32_t /*unused*/, HGLOBAL* phDIB) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(phDIB, u"phDIB");
  KORDAL_REQUIRE_ARG(pRaw, u"lpBuffer");
  *phDIB = nullptr;
  const FrameGeometry g = activeGeometry(*this);
  const bool eightBit = g.monochrome != 0 && pixelFormat <= kFormatYCrCb422;
  const DibLayout layout = DibLayoutFor(g.xPixels, g.yPixels, eightBit);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, layout.totalBytes);
  if (memory == nullptr) {
    const uint32_t r = failBitmap(phDIB, nullptr);
    KLOG(SEV_ERROR, r, u"Can't allocate hDIB. GetLastError=%d(0x%X)", getLastSystemError(),
         getLastSystemError());
    return r;
  }
  void* bitmap = GlobalLock(memory);
  if (bitmap == nullptr) {
    const uint32_t r = failBitmap(phDIB, memory);
    KLOG(SEV_ERROR, r, u"Can't lock hDIB. GetLastError=%d(0x%X)", getLastSystemError(), getLastSystemError());
    return r;
  }
  uint8_t* bits = WriteDibHeader(bitmap, g.xPixels, g.yPixels, layout);
  int32_t stride = -layout.stride;
  uint8_t* topRow = g.yPixels == 0 ? bits : bits + size_t{g.yPixels - 1} * layout.stride;
  const uint32_t r = Decode(pRaw, topRow, &stride, eightBit ? kFormatYCrCb422 : kFormatRGB32);
  GlobalUnlock(memory);
  if (r != 0) {
    GlobalFree(memory);
    const DWORD error = GetLastError();
    KLOG(SEV_ERROR, r, u"Can't Decode image. GetLastError=%d(0x%X)", error, error);
    return r;
  }
  *phDIB = memory;
  return 0;
}
