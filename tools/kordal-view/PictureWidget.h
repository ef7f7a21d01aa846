// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: paints the newest picture scaled to fit, at 1:1 or zoomed (wheel to zoom,
// drag to pan), the auto-crop rectangle and the luma histogram over it, and a banner when
// there is nothing live to show. Sizes are in screen (device) pixels, so 1:1 is one picture
// pixel to one screen pixel at any screen scale.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <optional>

#include "Histogram.h"

namespace kview {

class PictureWidget : public QWidget {
  Q_OBJECT

 public:
  enum class Scale { Fit, Zoom };

  explicit PictureWidget(QWidget* parent = nullptr);

  void setPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }
  uint64_t picturesShown() const { return shown_; }

  // Fit: the whole picture, as large as the widget allows. Zoom: zoom() screen pixels per
  // picture pixel, panned by dragging.
  void setFit();
  // Zoom `factor` with the picture's point under the widget's point `anchor` kept in place.
  void zoomAt(double factor, QPointF anchor);
  // 1:1, centred.
  void setOneToOne();
  Scale scale() const { return scale_; }
  // Screen pixels per picture pixel (in Fit, the fitted one).
  double zoom() const;

  // The widget point (logical pixels) of a picture point, and back.
  QPointF toWidget(QPointF picturePoint) const;
  QPointF toPicture(QPointF widgetPoint) const;

  // The detected window in picture pixels, and its numbers; an empty rectangle hides it.
  void setCropOverlay(const QRectF& rect, const QString& text);
  const QRectF& cropRect() const { return cropRect_; }
  const QString& cropText() const { return cropText_; }

  // Shown in a corner while set.
  void setHistogram(const std::optional<Histogram>& histogram);
  const std::optional<Histogram>& histogram() const { return histogram_; }

  // An empty text removes the banner.
  void setBanner(const QString& text);
  const QString& banner() const { return banner_; }
  // A second line of words under the picture (a lasting notice such as an upgrade).
  void setNotice(const QString& text);
  const QString& notice() const { return notice_; }

  // Where the picture lands in the widget.
  QRectF targetRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The picture's rectangle in device pixels: top-left on whole pixels.
  QRectF deviceTarget() const;
  void paintHistogram(QPainter& p);
  bool scaleIntoDevice(QPainter& p, const QRectF& target);

  QImage picture_;
  uint64_t shown_ = 0;
  Scale scale_ = Scale::Fit;
  double zoom_ = 1;
  QPointF origin_;  // Zoom: the picture's top-left in device pixels
  std::optional<QPointF> dragFrom_;
  // Fit: the picture scaled once per picture into the fitted size, then drawn unscaled.
  QImage scaled_;
  uint64_t scaledFrom_ = 0;
  QRectF cropRect_;
  QString cropText_, banner_, notice_;
  std::optional<Histogram> histogram_;
};

}  // namespace kview
