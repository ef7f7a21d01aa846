// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: snapshot file names and writing a picture as PNG or BMP.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace kview {

// "kordal-YYYYMMDD-HHMMSS.png" for the given moment.
QString defaultSnapshotName(const QDateTime& when);

// Writes `picture` to `path`, PNG or BMP by the name's ending (no ending: PNG is added).
// The file is written whole or not at all. Returns "" or the reason it failed.
QString saveSnapshot(const QImage& picture, QString& path);

}  // namespace kview
