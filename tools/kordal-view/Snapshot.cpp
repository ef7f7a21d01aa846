// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Snapshot.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace kview {

QString defaultSnapshotName(const QDateTime& when) {
  return "kordal-" + when.toString("yyyyMMdd-HHmmss") + ".png";
}

QString saveSnapshot(const QImage& picture, QString& path) {
  if (picture.isNull()) return "There is no picture to save yet.";
  QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix.isEmpty()) {
    path += ".png";
    suffix = "png";
  }
  if (suffix != "png" && suffix != "bmp")
    return "Snapshots are saved as .png or .bmp files, not ." + suffix + ".";
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString("Cannot write %1: %2").arg(path, file.errorString());
  QImageWriter writer(&file, suffix.toLatin1());
  // Neither format needs the unused fourth byte.
  if (!writer.write(picture.convertToFormat(QImage::Format_RGB888))) {
    file.cancelWriting();
    return QString("Cannot write %1: %2").arg(path, writer.errorString());
  }
  if (!file.commit()) return QString("Cannot write %1: %2").arg(path, file.errorString());
  return QString();
}

}  // namespace kview
