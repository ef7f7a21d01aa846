// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Snapshot.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QMessageBox>
#include <QSaveFile>

namespace kview {

// Turns a typed name into a .png or .bmp path and writes a picture there. snapshotPathFor() holds
// the naming rule, and both saveSnapshot() and the dialog use it, so they accept the same names.
// The dialog only settles on a path; writing it is left to saveSnapshot().
const char* const SnapshotDialog::kPngFilter = "PNG image (*.png)";
const char* const SnapshotDialog::kBmpFilter = "BMP image (*.bmp)";

QString defaultSnapshotName(const QDateTime& when) {
  return "kordal-" + when.toString("yyyyMMdd-HHmmss") + ".png";
}

QString snapshotPathFor(const QString& typed, const QString& filterSuffix, QString& path) {
  // Only the part after the last dot counts: "shot" becomes "shot.bmp" under the BMP filter,
  // "shot.PNG" is kept as typed, and "scan.v2" is refused, leaving path untouched.
  const QString suffix = QFileInfo(typed).suffix().toLower();
  if (suffix.isEmpty()) {
    path = typed + "." + filterSuffix;
    return QString();
  }
  if (suffix != "png" && suffix != "bmp")
    return "Snapshots are saved as .png or .bmp files, not ." + suffix + ".";
  path = typed;
  return QString();
}

QString saveSnapshot(const QImage& picture, QString& path) {
  if (picture.isNull()) return "There is no picture to save yet.";
  // path is both input and output here, so the caller sees the added ending even if writing fails
  // later.
  if (const QString refused = snapshotPathFor(path, "png", path); !refused.isEmpty()) return refused;
  const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString("Cannot write %1: %2").arg(path, file.errorString());
  QImageWriter writer(&file, format);
  // Neither format needs the unused fourth byte.
  if (!writer.write(picture.convertToFormat(QImage::Format_RGB888))) {
    file.cancelWriting();
    return QString("Cannot write %1: %2").arg(path, writer.errorString());
  }
  // Until the commit the data sits in a temporary file and an existing file stays as it was.
  if (!file.commit()) return QString("Cannot write %1: %2").arg(path, file.errorString());
  return QString();
}

SnapshotDialog::SnapshotDialog(QWidget* parent, const QString& folder, const QString& name)
    : QFileDialog(parent, "Save snapshot", folder) {
  setObjectName("snapshotDialog");
  setAcceptMode(AcceptSave);
  // Our accept() must run, and the name it settles on is the one to confirm.
  setOptions(DontUseNativeDialog | DontConfirmOverwrite);
  setNameFilters({kPngFilter, kBmpFilter});
  selectFile(name);
}

void SnapshotDialog::accept() {
  const QStringList files = selectedFiles();
  // A typed folder is entered, as the dialog does by itself.
  if (files.isEmpty() || QFileInfo(files.front()).isDir()) {
    QFileDialog::accept();
    return;
  }
  const QString filterSuffix = selectedNameFilter() == kBmpFilter ? "bmp" : "png";
  QString path;
  if (const QString refused = snapshotPathFor(files.front(), filterSuffix, path); !refused.isEmpty()) {
    // open() does not block: the note deletes itself when closed and the dialog stays up for
    // another name.
    auto* note = new QMessageBox(QMessageBox::Warning, "Save snapshot", refused, QMessageBox::Ok, this);
    note->setObjectName("refusedName");
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->open();
    return;
  }
  // Checks the completed name, so typing "shot" asks about "shot.png".
  if (QFileInfo::exists(path) &&
      QMessageBox::question(
          this, "Save snapshot",
          QString("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  chosen_ = path;
  // QFileDialog::accept() would judge the name as typed, without the added ending, so it is
  // bypassed.
  QDialog::accept();
}

}  // namespace kview
