// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PictureWidget.h"

#include <libyuv/scale_argb.h>

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace kview {

namespace {
// Paints one picture into the widget with its overlays, either fitted or at a free zoom. The
// setters store state and ask for a repaint; paintEvent() reads that state and is where drawing
// starts. The picture's place is worked out in one function, deviceTarget(), and painting, mouse
// positions and the crop rectangle all go through it, so they agree. Wheel and drag handlers
// change the zoom and origin, which count only in Zoom, so they switch out of Fit first. A running
// picture number tells the cached scaled copy when it is stale.
constexpr double kMinZoom = 1.0 / 16, kMaxZoom = 32;
constexpr double kWheelStep = 1.25;  // zoom of one wheel notch
}  // namespace

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("picture");
  // Every paint covers the whole widget; no background fill first, so no flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The image is shared, not copied pixel by pixel. Counting it in shown_ is what makes paintEvent()
// rescale; zoom_ and origin_ stay, so a live picture keeps its view from frame to frame.
void PictureWidget::setPicture(const QImage& picture) {
  picture_ = picture;
  ++shown_;
  update();
}

void PictureWidget::setFit() {
  scale_ = Scale::Fit;
  update();
}

void PictureWidget::setOneToOne() {
  const double dpr = devicePixelRatioF();
  scale_ = Scale::Zoom;
  zoom_ = 1;
  // Whole device pixels, so that paintEvent() can copy without scaling. An 800x600 widget at ratio
  // 1.5 has 1200x900 device pixels; a 1920x1080 picture then starts at (-360, -90), cut equally on
  // both sides. This is worked out once: a later resize does not centre it again.
  origin_ = QPointF(std::floor((width() * dpr - picture_.width()) / 2),
                    std::floor((height() * dpr - picture_.height()) / 2));
  update();
}

double PictureWidget::zoom() const {
  if (scale_ == Scale::Zoom || picture_.isNull()) return zoom_;
  return deviceTarget().width() / picture_.width();
}

// The order matters: the picture point and the old zoom must be read before zoom_, origin_ and
// scale_ change. In an 800x600 widget at ratio 1, a fitted 1920x1080 picture has its point (960,
// 540) under (400, 300); a factor of 1.25 gives zoom 0.5208 and origin (-100, 18.75), which puts
// that point back under the anchor. The origin uses the clamped zoom, so the anchor also holds at
// the limits.
void PictureWidget::zoomAt(double factor, QPointF anchor) {
  if (picture_.isNull()) return;
  const QPointF at = toPicture(anchor);
  zoom_ = std::clamp(zoom() * factor, kMinZoom, kMaxZoom);
  origin_ = anchor * devicePixelRatioF() - at * zoom_;
  scale_ = Scale::Zoom;
  update();
}

QRectF PictureWidget::deviceTarget() const {
  if (picture_.isNull()) return QRectF();
  const double dpr = devicePixelRatioF();
  const double pw = picture_.width(), ph = picture_.height();
  // Only the corner is rounded here; the size may stay fractional, and paintEvent() checks for
  // that.
  if (scale_ == Scale::Zoom)
    return QRectF(QPointF(std::round(origin_.x()), std::round(origin_.y())), QSizeF(pw * zoom_, ph * zoom_));
  const double w = std::round(width() * dpr), h = std::round(height() * dpr);
  // The tighter side decides: 1920x1080 in 800x600 gives min(0.4167, 0.5556), so 800x450 at (0,
  // 75).
  const double z = std::min(w / pw, h / ph);
  // At least one pixel each way: a 4000x2 picture in 800x600 would otherwise round to a height of
  // 0.
  const double dw = std::max(1.0, std::round(pw * z)), dh = std::max(1.0, std::round(ph * z));
  return QRectF(std::floor((w - dw) / 2), std::floor((h - dh) / 2), dw, dh);
}

QRectF PictureWidget::targetRect() const {
  const QRectF t = deviceTarget();
  const double dpr = devicePixelRatioF();
  return QRectF(t.topLeft() / dpr, t.size() / dpr);
}

QPointF PictureWidget::toWidget(QPointF p) const {
  const QRectF t = deviceTarget();
  if (t.isEmpty()) return p;
  // Each axis has its own ratio, because in Fit the width and height are rounded separately.
  return QPointF(t.left() + p.x() * t.width() / picture_.width(),
                 t.top() + p.y() * t.height() / picture_.height()) /
         devicePixelRatioF();
}

// The result is not clamped: a point on the black border maps outside the picture, which lets
// zoomAt() anchor there too.
QPointF PictureWidget::toPicture(QPointF p) const {
  const QRectF t = deviceTarget();
  if (t.isEmpty()) return p;
  const QPointF d = p * devicePixelRatioF() - t.topLeft();
  return QPointF(d.x() * picture_.width() / t.width(), d.y() * picture_.height() / t.height());
}

void PictureWidget::setCropOverlay(const QRectF& rect, const QString& text) {
  cropRect_ = rect;
  cropText_ = text;
  update();
}

void PictureWidget::setHistogram(const std::optional<Histogram>& histogram) {
  histogram_ = histogram;
  update();
}

void PictureWidget::setBanner(const QString& text) {
  // An unchanged text costs no repaint, so a caller may set it repeatedly.
  if (banner_ == text) return;
  banner_ = text;
  update();
}

void PictureWidget::setNotice(const QString& text) {
  if (notice_ == text) return;
  notice_ = text;
  update();
}

// Layers go from bottom to top: black border, picture, crop rectangle, histogram, notice, banner.
// Since the widget is declared opaque, border and picture together must cover all of it.
void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double dpr = devicePixelRatioF();
  // In device pixels from here to restore(): a picture drawn at a whole pixel without scaling
  // is copied as it is.
  p.save();
  p.scale(1 / dpr, 1 / dpr);
  const QRect device(0, 0, int(std::round(width() * dpr)), int(std::round(height() * dpr)));
  const QRectF target = deviceTarget();
  // Black only around the picture: the picture's own pixels are written once.
  for (const QRect& r : QRegion(device).subtracted(QRegion(target.toAlignedRect()))) p.fillRect(r, Qt::black);
  if (!picture_.isNull()) {
    const QSize size = target.size().toSize();
    // The second test rejects fractional sizes: a width of 1920.192 rounds to 1920 but still needs
    // scaling.
    if (size == picture_.size() && target.size() == QSizeF(size)) {
      p.drawImage(target.topLeft(), picture_);
    } else if (scale_ == Scale::Fit && picture_.format() == QImage::Format_RGB32 &&
               scaleIntoDevice(p, target)) {
      // Scaled straight into the window's own pixels.
    } else if (scale_ == Scale::Fit && picture_.format() == QImage::Format_RGB32) {
      // Scaled once for each picture (bilinear, vectorised); the painter only copies it.
      if (scaled_.size() != size) {
        scaled_ = QImage(size, QImage::Format_RGB32);
        // Marks the new buffer as empty. shown_ is at least 1 once there is a picture, so 0 never
        // matches it.
        scaledFrom_ = 0;
      }
      // Repaints for an overlay or a banner reuse the copy; only a new picture or a new size
      // scales again.
      if (scaledFrom_ != shown_) {
        libyuv::ARGBScale(picture_.constBits(), int(picture_.bytesPerLine()), picture_.width(),
                          picture_.height(), scaled_.bits(), int(scaled_.bytesPerLine()), size.width(),
                          size.height(), libyuv::kFilterBox);
        scaledFrom_ = shown_;
      }
      p.drawImage(target.topLeft(), scaled_);
    } else {
      // Zoomed: each picture pixel a block of screen pixels, as it is.
      p.setRenderHint(QPainter::SmoothPixmapTransform, scale_ == Scale::Fit);
      p.drawImage(target, picture_);
    }
  }
  // From here on coordinates are logical pixels, which is what toWidget() returns.
  p.restore();
  if (!cropRect_.isEmpty() && !picture_.isNull()) {
    const QRectF r(toWidget(cropRect_.topLeft()), toWidget(cropRect_.bottomRight()));
    p.setPen(QPen(Qt::green, 2, Qt::DashLine));
    p.drawRect(r);
    // On a dark plate, so the numbers read over any picture.
    const QRectF text =
        p.boundingRect(r.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cropText_);
    p.fillRect(text.adjusted(-4, -2, 4, 2), QColor(0, 0, 0, 180));
    p.setPen(QColor(120, 255, 120));
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cropText_);
  }
  if (histogram_) paintHistogram(p);
  if (!notice_.isEmpty()) {
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    const QRectF band(0, 0, width(), p.fontMetrics().height() * 2.2);
    p.fillRect(band, QColor(200, 140, 0, 220));
    p.setPen(Qt::black);
    p.drawText(band, Qt::AlignCenter, notice_);
    p.setFont(font());
  }
  if (!banner_.isEmpty()) {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 2);
    f.setBold(true);
    p.setFont(f);
    const QRectF band(0, height() / 2.0 - 40, width(), 80);
    p.fillRect(band, QColor(160, 0, 0, 200));
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter, banner_);
  }
}

// False means nothing was written, and the caller then draws through scaled_. Every check
// therefore comes before the first write.
bool PictureWidget::scaleIntoDevice(QPainter& p, const QRectF& target) {
  // The painter draws into an image (the window's backing store) with no transform of ours but
  // its place in it: the fitted picture (inside the widget) is written there directly, which
  // saves drawing a scaled copy.
  QPaintEngine* engine = p.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || engine->paintDevice() == nullptr ||
      engine->paintDevice()->devType() != QInternal::Image)
    return false;
  auto* device = static_cast<QImage*>(engine->paintDevice());
  const QImage::Format f = device->format();
  // Both formats take four bytes per pixel in the order libyuv writes; the offset below counts on
  // that.
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32_Premultiplied) return false;
  const QTransform m = p.deviceTransform();
  // The scale set in paintEvent() must have cancelled out against the device's own ratio. With any
  // scaling left, target would not be a size in the image's pixels.
  if (m.type() > QTransform::TxTranslate) return false;
  const QRect at = m.mapRect(target).toRect();
  const QRect inside =
      m.mapRect(QRectF(QPointF(0, 0), QSizeF(width(), height()) * devicePixelRatioF())).toRect();
  // These writes bypass the painter and its clipping, so the rectangle must lie wholly inside both
  // this widget's area and the image.
  if (at.size() != target.size().toSize() || !inside.contains(at) || !device->rect().contains(at))
    return false;
  uint8_t* origin = device->bits() + ptrdiff_t(at.top()) * device->bytesPerLine() + ptrdiff_t(at.left()) * 4;
  libyuv::ARGBScale(picture_.constBits(), int(picture_.bytesPerLine()), picture_.width(), picture_.height(),
                    origin, int(device->bytesPerLine()), at.width(), at.height(), libyuv::kFilterBox);
  return true;
}

// Call only while histogram_ holds a value. The panel stays 8 logical pixels off the right and
// bottom edges, and the plot gives each luma value one column.
void PictureWidget::paintHistogram(QPainter& p) {
  const Histogram& h = *histogram_;
  const double lineHeight = p.fontMetrics().height();
  const QRectF panel(width() - 256 - 24, height() - 128 - lineHeight - 24, 256 + 16, 128 + lineHeight + 16);
  p.fillRect(panel, QColor(0, 0, 0, 170));
  const QRectF plot(panel.left() + 8, panel.top() + 8, 256, 128);
  // Square roots: a large black border does not flatten everything else.
  const uint32_t peak = *std::max_element(h.bins.begin(), h.bins.end());
  // An empty histogram has no peak to divide by. With a peak of 10000, a bin of 100 gets 128 *
  // sqrt(0.01) = 12.8 pixels instead of 1.28.
  if (peak > 0) {
    p.setPen(QColor(230, 230, 230));
    for (int v = 0; v < 256; ++v) {
      const double bar = plot.height() * std::sqrt(double(h.bins[size_t(v)]) / peak);
      if (bar > 0)
        p.drawLine(QLineF(plot.left() + v + 0.5, plot.bottom(), plot.left() + v + 0.5, plot.bottom() - bar));
    }
  }
  p.setPen(QPen(QColor(255, 200, 0), 1, Qt::DashLine));
  for (int level : {h.black, h.white})
    p.drawLine(QLineF(plot.left() + level + 0.5, plot.top(), plot.left() + level + 0.5, plot.bottom()));
  p.setPen(Qt::white);
  p.drawText(QRectF(plot.left(), plot.bottom() + 4, plot.width(), lineHeight), Qt::AlignLeft,
             QString("Luma  black %1  white %2  mean %3").arg(h.black).arg(h.white).arg(h.mean, 0, 'f', 1));
}

void PictureWidget::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one wheel notch. Finer devices send less: 30 is a quarter notch and zooms
  // by 1.25^0.25, about 1.06, while two full notches give 1.5625.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0 || picture_.isNull()) return;
  zoomAt(std::pow(kWheelStep, notches), event->position());
  event->accept();
}

void PictureWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || picture_.isNull()) return QWidget::mousePressEvent(event);
  // zoom() and deviceTarget() must be read while scale_ is still Fit. Even a click without
  // movement leaves Fit, so later resizes no longer refit the picture.
  if (scale_ == Scale::Fit) {
    // Panning starts from what is shown.
    zoom_ = zoom();
    origin_ = deviceTarget().topLeft();
    scale_ = Scale::Zoom;
  }
  dragFrom_ = event->position();
  setCursor(Qt::ClosedHandCursor);
}

void PictureWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return QWidget::mouseMoveEvent(event);
  // Mouse steps are logical, origin_ is in device pixels. It keeps its fractions, and only
  // deviceTarget() rounds, so slow drags lose nothing.
  origin_ += (event->position() - *dragFrom_) * devicePixelRatioF();
  dragFrom_ = event->position();
  update();
}

void PictureWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button does not end the drag.
  if (!dragFrom_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragFrom_.reset();
  unsetCursor();
}

}  // namespace kview
