// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: paints the newest picture scaled to fit or at 1:1, the auto-crop rectangle
// over it, and a banner when there is nothing live to show.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

namespace kview {

class PictureWidget : public QWidget {
  Q_OBJECT

 public:
  enum class Scale { Fit, OneToOne };

  explicit PictureWidget(QWidget* parent = nullptr);

  void setPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }
  uint64_t picturesShown() const { return shown_; }

  void setScale(Scale scale);
  Scale scale() const { return scale_; }

  // The detected window in picture pixels, and its numbers; an empty rectangle hides it.
  void setCropOverlay(const QRectF& rect, const QString& text);
  const QRectF& cropRect() const { return cropRect_; }
  const QString& cropText() const { return cropText_; }

  // An empty text removes the banner.
  void setBanner(const QString& text);
  const QString& banner() const { return banner_; }

  // Where the picture lands in the widget.
  QRectF targetRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  uint64_t shown_ = 0;
  Scale scale_ = Scale::Fit;
  QRectF cropRect_;
  QString cropText_, banner_;
};

}  // namespace kview
