// SPDX-License-Identifier: LGPL-2.1-or-later
#include "AboutBox.h"

#include <QLabel>
#include <QPushButton>

#include "AppIcon.h"
#include "DialogUnits.h"

namespace upv::qt {

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(IDD_ABOUTBOX));
  setWindowTitle(kAboutCaption);
  setFont(dialogFont());
  // Measures font(), so setFont() has to come first.
  DialogUnits units(font());
  setFixedSize(units.toPixels(kAboutDialog).size());

  QRect iconRect = units.toPixels(kAboutIconRect);
  auto* icon = new QLabel(this);
  icon->setGeometry(iconRect);
  icon->setPixmap(appIcon().pixmap(iconRect.size()));
  auto* text = new QLabel(kAboutText, this);
  text->setObjectName("aboutText");
  text->setGeometry(units.toPixels(kAboutTextRect));
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(units.toPixels(kAboutOkRect));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace upv::qt
