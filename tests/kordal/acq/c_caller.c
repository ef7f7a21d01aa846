/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Calls as a C program makes them: there an enumeration argument may hold any int. */
#include "KORDAL.h"

uint32_t cSetControl(hKORDAL hBoard, int control, int32_t value, int32_t* pApplied) {
  return KORDAL_SetControl(hBoard, (KORDAL_Control)control, value, pApplied);
}

uint32_t cGetControl(hKORDAL hBoard, int control, int32_t* pValue) {
  return KORDAL_GetControl(hBoard, (KORDAL_Control)control, pValue);
}
