/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Frame acquisition, decoding and video-input control for C callers. Included by KORDAL.h.
 *
 * Every function follows the handle conventions of the SDK: a NULL board handle returns 5,
 * sets lastError to 5 and logs "hKORDAL is NULL"; a NULL pointer argument that the function
 * needs returns 5 the same way, naming the argument. Failures inside the board layer come
 * back as the returned code; no exception leaves these functions. A lock that cannot be had
 * within 10 s returns 255. Unless stated, the functions are called from one application
 * thread at a time per board; the FrameCallback runs on the board's grab thread. */
#ifndef KORDAL_CAPTURE_H
#define KORDAL_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Applies pCameraConfig (picture controls, input, window) and prepares single snaps. The
 * detected videoStandard and videoFrequency and the window the decoder took are written back
 * into *pCameraConfig. Returns 0, 5 (also for a window the decoder cannot take: a size that
 * rounds to zero, or a size, offset or scale beyond its registers), or the board's failure
 * code (255 for a driver request). */
KORDAL_API uint32_t KORDAL_PrepareSnap(hKORDAL hBoard, CameraConfig* pCameraConfig);
/* As KORDAL_PrepareSnap, for continuous grabbing. A running grab is restarted with the same
 * callback and user data. */
KORDAL_API uint32_t KORDAL_PrepareGrab(hKORDAL hBoard, CameraConfig* pCameraConfig);

/* Acquires one frame into the board's frame pool, where it waits to be locked. Returns 0,
 * 6 (not prepared), 4 (no memory for the pool), 8 (every buffer locked or in transfer) or
 * the transfer's failure code. May be called from several threads. */
KORDAL_API uint32_t KORDAL_Snap(hKORDAL hBoard);
/* Takes the oldest snapped frame for reading: *ppBuffer receives its pixels, *pSize their
 * size in bytes. Returns 0, or 7 when no frame waits (outputs untouched). Every locked
 * buffer goes back through KORDAL_UnlockBuffer; none may be used after a prepare that
 * changes the frame size or after KORDAL_Done. */
KORDAL_API uint32_t KORDAL_LockBuffer(hKORDAL hBoard, void** ppBuffer, int32_t* pSize);
/* Returns a buffer obtained from KORDAL_LockBuffer to the pool. Returns 0, or 5 (with an
 * ERROR record and lastError 5) for NULL or a buffer that is not locked: one given back
 * already, or an address that never came from KORDAL_LockBuffer. */
KORDAL_API uint32_t KORDAL_UnlockBuffer(hKORDAL hBoard, void* pBuffer);

/* Starts continuous grabbing (after KORDAL_PrepareGrab): `callback` (may be NULL: frames are
 * dropped) receives every frame on the grab thread, as status 0 with the pixels, valid only
 * until it returns, or as status 9 with NULL and 0 for a failed frame. Returns 0, 6 (not
 * prepared for grabbing), 4 or 255 (also while a grab is already running, which keeps its
 * callback). */
KORDAL_API uint32_t KORDAL_StartGrab(hKORDAL hBoard, FrameCallback callback, void* userData);
/* Stops grabbing, waiting up to 10 s for the grab thread; no frame arrives after it returns.
 * From the callback it does not wait: no frame follows the running callback. Also valid
 * without a running grab. Returns 0 or the stop request's code. */
KORDAL_API uint32_t KORDAL_StopGrab(hKORDAL hBoard);

/* Indexes of the grab counters of KORDAL_GetGrabStat. */
enum {
  KORDAL_GRABSTAT_FIELDS_CAPTURED = 0,
  KORDAL_GRABSTAT_DMA_ERRORS = 1,
  KORDAL_GRABSTAT_FRAMES_DELIVERED = 2,
  KORDAL_GRABSTAT_FRAMES_CAPTURED = 3,
  KORDAL_GRABSTAT_FRAMES_DROPPED = 4,
  KORDAL_GRABSTAT_COUNT = 5
};
/* Reads the driver's grab counters into pGrabStat[0..4] (indexes above; when they start
 * from 0 is the driver's). Returns 0, 5 (NULL pGrabStat), 254 when the board keeps no
 * counters (the CardBus board) or 255 for a failed request; pGrabStat is untouched then. */
KORDAL_API uint32_t KORDAL_GetGrabStat(hKORDAL hBoard, uint32_t* pGrabStat);

/* Copies the configuration last applied: min(pCameraConfig->cbSize, 112) bytes; the
 * caller's cbSize is kept. Returns 0 or 5. */
KORDAL_API uint32_t KORDAL_GetCurrentConfig(hKORDAL hBoard, CameraConfig* pCameraConfig);

/* Output formats of KORDAL_Decode; a format below the board's raw format is raised to it. */
enum { KORDAL_FORMAT_YCRCB422 = 0, KORDAL_FORMAT_YCRCB444 = 1, KORDAL_FORMAT_RGB32 = 2 };

/* Decodes a raw frame of the current geometry into pPixels, rows *pStrideSize bytes apart
 * (negative: bottom-up). With pPixels NULL it returns 5 and stores the stride the format
 * needs in *pStrideSize. Returns 0, 5 (a NULL argument, or a format above 2) or 254 (raw
 * format unknown). RGB32 pixels hold red in bits 0-7, green 8-15, blue 16-23. */
KORDAL_API uint32_t KORDAL_Decode(hKORDAL hBoard, const void* pRaw, void* pPixels, int32_t* pStrideSize,
                                  int32_t format);
/* Makes a bottom-up device-independent bitmap (40-byte header, a grey palette for 8 bits,
 * then the rows) of a raw frame in *phDIB. Free it with KORDAL_FreeDIB; read it between
 * KORDAL_LockDIB and KORDAL_UnlockDIB. Returns 0, 5, 4 or the decoder's code. */
KORDAL_API uint32_t KORDAL_ConvertPixels2DIB(hKORDAL hBoard, const void* pRaw, void** phDIB);
KORDAL_API void* KORDAL_LockDIB(void* hDIB);
KORDAL_API void KORDAL_UnlockDIB(void* hDIB);
KORDAL_API void KORDAL_FreeDIB(void* hDIB);

/* Measures the live picture's black borders and stores the proposed window into the
 * geometry of the detected standard in *pCameraConfig (offsets and active sizes in decoder
 * samples); aspect non-zero widens it toward 4:3; a pixel is lit when its luminance exceeds
 * threshold. Snapping or grabbing is restored afterwards. Takes about half a second.
 * Returns 0, 5, a board operation's code, or 11 when 4:3 cannot be reached. */
KORDAL_API uint32_t KORDAL_AutoCrop(hKORDAL hBoard, CameraConfig* pCameraConfig, int32_t aspect,
                                    uint32_t threshold);

/* Picture controls of the video decoder. */
typedef enum KORDAL_Control {
  KORDAL_CONTROL_BRIGHTNESS = 0,
  KORDAL_CONTROL_CONTRAST = 1,
  KORDAL_CONTROL_SATURATION = 2,
  KORDAL_CONTROL_HUE = 3,
  KORDAL_CONTROL_COLOR_KILLER = 4,
  KORDAL_CONTROL_GAIN_TYPE = 5,
  KORDAL_CONTROL_GAIN_VALUE = 6
} KORDAL_Control;
/* Reads a control into *pValue. Returns 0, 5 (NULL pValue or an unknown control) or the
 * register access's failure code. */
KORDAL_API uint32_t KORDAL_GetControl(hKORDAL hBoard, KORDAL_Control control, int32_t* pValue);
/* Writes a control; the value the decoder took, as read back from it, is stored in *pApplied
 * when given. Returns 0, 5 (an unknown control) or the register access's failure code. */
KORDAL_API uint32_t KORDAL_SetControl(hKORDAL hBoard, KORDAL_Control control, int32_t value,
                                      int32_t* pApplied);

/* Selects the decoder's input (signal type and connector 0 to 3). Returns 0, 5 (a connector
 * above 3; nothing is changed) or a failure code. */
KORDAL_API uint32_t KORDAL_SetInputChannel(hKORDAL hBoard, int32_t signalType, uint32_t inputChannel);
/* Detected standard, field frequency (0: 50 Hz, else 60 Hz) and signal presence (0 or 1);
 * each output is optional. Returns 0 or the register access's failure code. */
KORDAL_API uint32_t KORDAL_GetVideoStatus(hKORDAL hBoard, int32_t* pStandard, int32_t* pFrequency,
                                          int32_t* pPresent);

/* The driver's DMA (snap) time-out, in the driver's unit. Return 0, 5 or 255. */
KORDAL_API uint32_t KORDAL_GetDMATimeout(hKORDAL hBoard, uint32_t* pTimeout);
KORDAL_API uint32_t KORDAL_SetDMATimeout(hKORDAL hBoard, uint32_t timeout);

/* The colour converter and look-up table used by decoding (on the PCI-Express board also
 * the card's own). The table has 256 entries of 4 bytes. Return 0, 5 or a failure code. */
KORDAL_API uint32_t KORDAL_GetColorSpaceConverter(hKORDAL hBoard, ColorSpaceConverterParams* pCSC);
KORDAL_API uint32_t KORDAL_SetColorSpaceConverter(hKORDAL hBoard, const ColorSpaceConverterParams* pCSC);
KORDAL_API uint32_t KORDAL_GetLUT(hKORDAL hBoard, uint32_t* pLUT);
KORDAL_API uint32_t KORDAL_SetLUT(hKORDAL hBoard, const uint32_t* pLUT);
/* Whether the table is enabled (*pEnabled 0 or 1); setting stores 1 for any non-zero flag. */
KORDAL_API uint32_t KORDAL_GetEnableLUT(hKORDAL hBoard, uint8_t* pEnabled);
KORDAL_API uint32_t KORDAL_SetEnableLUT(hKORDAL hBoard, uint32_t enable);

#ifdef __cplusplus
}
#endif

#endif /* KORDAL_CAPTURE_H */
