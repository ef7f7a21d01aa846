// SPDX-License-Identifier: LGPL-2.1-or-later
// The two dialog templates and the window texts, in dialog units as the templates give them.
#pragma once

namespace upv::qt {

// x and width count quarters of the horizontal base unit, y and height eighths of the vertical
// one; the pixel size therefore depends on the font given to DialogUnits.
struct DluRect {
  int x, y, width, height;
};

constexpr int IDD_UPVANTIS_DIALOG = 102;
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDM_ABOUTBOX = 16;

constexpr int IDC_TRANSCRIPT = 1000;
constexpr int IDC_START = 1003;
constexpr int IDC_EXIT = 1011;
constexpr int IDC_PROGRESS = 1006;

// With base units 6 and 13 this becomes 270 by 322 pixels: (180 * 6 + 2) / 4 and (198 * 13 + 4) /
// 8.
constexpr DluRect kMainDialog{0, 0, 180, 198};
constexpr DluRect kTranscriptRect{7, 7, 166, 172};
constexpr DluRect kStartRect{14, 183, 50, 14};
constexpr DluRect kExitRect{116, 183, 50, 14};
// Ends flush with the dialog's bottom edge (188 + 10 = 198) and overlaps the button rows, 183 to
// 197.
constexpr DluRect kProgressRect{0, 188, 180, 10};

constexpr DluRect kAboutDialog{0, 0, 235, 55};
constexpr DluRect kAboutIconRect{11, 17, 20, 20};
constexpr DluRect kAboutTextRect{40, 10, 119, 8};
constexpr DluRect kAboutOkRect{178, 7, 50, 16};

constexpr const char* kMainCaption = "Lumora Upvantis";
constexpr const char* kAboutCaption = "About Upvantis";
constexpr const char* kAboutText = "Upvantis Version 1.0";
constexpr const char* kAboutMenuText = "&About Upvantis...";  // string 101
constexpr const char* kDialogFontFamily = "MS Shell Dlg";
constexpr int kDialogFontPoints = 8;

}  // namespace upv::qt
