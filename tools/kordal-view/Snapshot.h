// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: snapshot file names, the save dialog and writing a picture as PNG or BMP.
#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QImage>
#include <QString>

namespace kview {

// "kordal-YYYYMMDD-HHMMSS.png" for the given moment.
QString defaultSnapshotName(const QDateTime& when);

// Writes `picture` to `path`, PNG or BMP by the name's ending (no ending: PNG is added).
// The file is written whole or not at all. Returns "" or the reason it failed.
QString saveSnapshot(const QImage& picture, QString& path);

// The file a typed name stands for under the chosen filter ("png" or "bmp"): a name without
// an ending takes the filter's, an offered ending is kept whatever the filter. Returns "" or
// the reason the name is refused.
QString snapshotPathFor(const QString& typed, const QString& filterSuffix, QString& path);

// The save dialog: a name it refuses (an ending that is not offered) keeps it open with a
// note; opens in `folder`.
class SnapshotDialog : public QFileDialog {
  Q_OBJECT

 public:
  static const char* const kPngFilter;
  static const char* const kBmpFilter;

  SnapshotDialog(QWidget* parent, const QString& folder, const QString& name);
  // The file to write, valid once the dialog was accepted.
  const QString& chosenPath() const { return chosen_; }

 public slots:
  void accept() override;

 private:
  QString chosen_;
};

}  // namespace kview
