// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PictureWidget.h"

#include <QPainter>

namespace kview {

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("picture");
  // Every paint covers the whole widget; no background fill first, so no flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PictureWidget::setPicture(const QImage& picture) {
  picture_ = picture;
  ++shown_;
  update();
}

void PictureWidget::setScale(Scale scale) {
  scale_ = scale;
  update();
}

void PictureWidget::setCropOverlay(const QRectF& rect, const QString& text) {
  cropRect_ = rect;
  cropText_ = text;
  update();
}

void PictureWidget::setBanner(const QString& text) {
  if (banner_ == text) return;
  banner_ = text;
  update();
}

QRectF PictureWidget::targetRect() const {
  if (picture_.isNull()) return QRectF();
  QSizeF size = picture_.size();
  if (scale_ == Scale::Fit) size.scale(this->size(), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QRectF target = targetRect();
  if (!picture_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, scale_ == Scale::Fit);
    p.drawImage(target, picture_);
  }
  if (!cropRect_.isEmpty() && !picture_.isNull()) {
    const double sx = target.width() / picture_.width(), sy = target.height() / picture_.height();
    const QRectF r(target.left() + cropRect_.left() * sx, target.top() + cropRect_.top() * sy,
                   cropRect_.width() * sx, cropRect_.height() * sy);
    p.setPen(QPen(Qt::green, 2, Qt::DashLine));
    p.drawRect(r);
    p.setPen(Qt::green);
    p.drawText(r.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, cropText_);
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

}  // namespace kview
