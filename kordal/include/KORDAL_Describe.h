/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the SDK knows about its own values, for front ends: the picture controls' ranges, the
 * inputs, and the words for result codes, system errors, video standards, image kinds, editions
 * and revisions. Included by KORDAL.h.
 *
 * Every text returned is a static, zero-terminated ASCII string owned by the SDK; none of these
 * functions needs a board except KORDAL_GetInputInfo, and all may be called from any thread. */
#ifndef KORDAL_DESCRIBE_H
#define KORDAL_DESCRIBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of picture controls: KORDAL_Control values run from 0 to KORDAL_CONTROL_COUNT - 1. */
#define KORDAL_CONTROL_COUNT 7

/* One picture control as the video decoder defines it. `name` is the lower-case name front ends
 * use ("brightness", "contrast", "saturation", "hue", "color-killer", "gain-type", "gain"),
 * `label` the words for a person. Values outside minimum..maximum are not taken by the decoder
 * (its registers would keep only some bits); defaultValue is the power-on or default-record
 * value; every value in the range is taken (step 1). */
typedef struct KORDAL_ControlInfo {
  uint32_t cbSize;
  int32_t control;
  const char* name;
  const char* label;
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
  int32_t step;
} KORDAL_ControlInfo;

/* Fills *pInfo for `control` (pInfo->cbSize set by the caller to at least
 * sizeof(KORDAL_ControlInfo)). Returns 0, or 5 for a NULL or short pInfo or an unknown control. */
KORDAL_API uint32_t KORDAL_GetControlInfo(int32_t control, KORDAL_ControlInfo* pInfo);

/* The board's inputs: connectors 0 to channelCount - 1, signal types 0 to signalTypeCount - 1
 * (names from KORDAL_SignalTypeName), as KORDAL_SetInputChannel takes them. */
typedef struct KORDAL_InputInfo {
  uint32_t cbSize;
  uint32_t channelCount;
  uint32_t signalTypeCount;
} KORDAL_InputInfo;
/* Returns 0, or 5 for a NULL board handle or a NULL or short pInfo. */
KORDAL_API uint32_t KORDAL_GetInputInfo(hKORDAL hBoard, KORDAL_InputInfo* pInfo);

/* "composite", "S-Video"; NULL for a signal type the decoder does not have. */
KORDAL_API const char* KORDAL_SignalTypeName(int32_t signalType);
/* The detected standard of KORDAL_GetVideoStatus: "NTSC", "PAL", "SECAM", "none" (no standard
 * detected); NULL outside 0 to 3. */
KORDAL_API const char* KORDAL_VideoStandardName(int32_t standard);

/* Words for a result code: the meaning of each fixed code of tagKORDAL_Error; for any other value
 * (a status passed up from a driver) "a driver status". Never NULL. */
KORDAL_API const char* KORDAL_ErrorText(uint32_t code);
/* The system error recorded with the last failed driver request or device look-up (0: none). */
KORDAL_API uint32_t KORDAL_GetLastSystemError(void);
/* Words for a system error as KORDAL_GetLastSystemError returns it ("the card was removed" for
 * 1167); NULL for 0 and for a value without words here. */
KORDAL_API const char* KORDAL_SystemErrorText(uint32_t systemError);

/* The firmware image kinds of KORDAL_GetFirmwareImageID: "Application" (10), "Factory" (15),
 * else "Unknown". Never NULL. */
KORDAL_API const char* KORDAL_ImageKindName(uint32_t imageID);
/* Card editions: "regular" (0), "flat" (1); NULL otherwise. */
KORDAL_API const char* KORDAL_EditionName(uint32_t edition);

/* Writes the revision text "a.b.c.d" of a firmware revision word (bytes from the most
 * significant down) into pText, zero-terminated, at most `size` bytes with the terminator.
 * Returns 0, or 5 for a NULL pText or a size below 16 (the longest text needs 16). */
KORDAL_API uint32_t KORDAL_FormatRevision(uint32_t revision, char* pText, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* KORDAL_DESCRIBE_H */
