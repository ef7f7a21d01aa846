/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The SDK's handle interface: error codes, enumeration, board handles, configuration records. */
#ifndef KORDAL_H
#define KORDAL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KORDAL_API __attribute__((visibility("default")))
#else
#define KORDAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of every SDK function; values not named here are codes passed up from a board
 * operation (driver status codes and the codes built on them). Functions return them as
 * uint32_t so such values stay representable. */
enum tagKORDAL_Error {
  KORDAL_ERR_OK = 0,
  KORDAL_ERR_NO_DEVICE = 1,
  KORDAL_ERR_OPEN_FAILED = 2,
  KORDAL_ERR_NO_MEMORY = 4,
  KORDAL_ERR_NULL_ARG = 5,
  KORDAL_ERR_NOT_PREPARED = 6,
  KORDAL_ERR_QUEUE_EMPTY = 7,
  KORDAL_ERR_BUFFERS_BUSY = 8,
  KORDAL_ERR_FRAME_FAILED = 9,
  KORDAL_ERR_CROP_FAILED = 11,
  KORDAL_ERR_NOT_SUPPORTED = 254,
  KORDAL_ERR_UNKNOWN = 255
};
typedef enum tagKORDAL_Error tagKORDAL_Error;

/* Board families reported by KORDAL_GetDeviceTypeEx. */
enum { KORDAL_FAMILY_PELLIX = 0, KORDAL_FAMILY_LUMORA = 1 };

/* An opened board and an enumeration of the boards present. Each names its object through a
 * table of live handles: a closed, repeated or made-up handle gives 5 (lastError 5, an ERROR
 * record) at every function, never a crash. Calls on one board from several threads are
 * safe; prepare, start, stop and crop run one at a time. From the frame callback (the grab
 * thread) KORDAL_StopGrab ends the grab after the callback returns; KORDAL_Done, the prepare
 * functions, KORDAL_StartGrab and KORDAL_AutoCrop are refused there with 255. */
typedef void* hKORDAL;
typedef void* hDevEnum;

/* A board's device-interface record: its size in bytes, then the zero-terminated UTF-16 path. */
typedef struct KORDAL_DeviceData {
  uint32_t cbSize;
  uint16_t DevicePath[1];
} KORDAL_DeviceData;

/* One enumerated board. The pointed-to data belongs to the enumeration handle and lives until
 * KORDAL_EnumClose. The caller sets cbSize to sizeof(EnumRecord) (24 bytes on 64-bit builds). */
typedef struct EnumRecord {
  uint32_t cbSize;
  uint32_t slotNumber;
  KORDAL_DeviceData* pDeviceData;
  char* slotDescription; /* narrow text, or NULL when the driver reported none */
} EnumRecord;

/* Acquisition window of one video standard. */
typedef struct SnapData {
  uint32_t cbSize; /* 36 */
  uint32_t xOffset;
  uint32_t xActive;
  uint32_t xPixels;
  int32_t yOffset;
  uint32_t yActive;
  uint32_t yPixels;
  uint32_t interlaced;
  uint32_t monochrome;
} SnapData;

/* Digitizer configuration. */
typedef struct CameraConfig {
  uint32_t cbSize; /* 112 */
  int32_t videoStandard;
  int32_t videoFrequency; /* 0: snapDataPAL applies, else snapDataNTSC */
  int32_t signalType;
  uint32_t inputChannel;
  uint32_t brightness;
  int32_t contrast;
  int32_t saturation;
  int32_t hue;
  uint32_t reserved;
  SnapData snapDataNTSC;
  SnapData snapDataPAL;
} CameraConfig;

/* YCrCb to RGB converter settings. */
typedef struct ColorSpaceConverterParams {
  int32_t lumaOffset;
  int32_t crOffset;
  int32_t cbOffset;
  float lumaGain;
  float crToRed;
  float crToGreen;
  float cbToGreen;
  float cbToBlue;
  uint8_t redMin, redMax;
  uint8_t greenMin, greenMax;
  uint8_t blueMin, blueMax;
  int8_t redBias, greenBias, blueBias;
  float redGain;
  float greenGain;
  float blueGain;
} ColorSpaceConverterParams;

/* Frame delivery of continuous grabbing: status 0 with the frame's pixels, or 9 (frame failed)
 * with a NULL buffer and size 0. Runs on the grab thread. */
typedef void (*FrameCallback)(uint32_t status, void* buffer, uint32_t size, void* userData);

/* Code of the last failed open or argument check; process-wide, not per thread. */
extern KORDAL_API uint32_t lastError;
KORDAL_API uint32_t KORDAL_GetLastError(void);

KORDAL_API hDevEnum KORDAL_EnumInit(void);
KORDAL_API uint32_t KORDAL_EnumNext(hDevEnum hEnum, EnumRecord* pEnumData);
KORDAL_API uint32_t KORDAL_EnumClose(hDevEnum hEnum);

KORDAL_API hKORDAL KORDAL_Init(void);
KORDAL_API hKORDAL KORDAL_InitByHandle(KORDAL_DeviceData* pDeviceData);
KORDAL_API int32_t KORDAL_GetDeviceTypeEx(KORDAL_DeviceData* pDeviceData);
KORDAL_API uint32_t KORDAL_Done(hKORDAL hBoard);

KORDAL_API uint32_t KORDAL_GetFirmwareImageID(hKORDAL hBoard, uint32_t* pImageID);
/* Register window: 64-bit registers, address and value as 32-bit halves, low half first. */
KORDAL_API uint32_t noexp_KORDAL_ReadConf64(hKORDAL hBoard, uint32_t addressLow, uint32_t addressHigh,
                                            uint64_t* pValue);
KORDAL_API uint32_t noexp_KORDAL_WriteConf64(hKORDAL hBoard, uint32_t addressLow, uint32_t addressHigh,
                                             uint32_t valueLow, uint32_t valueHigh);
/* The board's version query and register-window access switch, for C callers. */
KORDAL_API uint32_t KORDAL_GetVersions(hKORDAL hBoard, uint32_t* pDriverVersion1, uint32_t* pDriverVersion2,
                                       uint32_t* pFirmwareRevision, uint32_t* pImageID);
KORDAL_API uint32_t KORDAL_EnableMemoryAccess(hKORDAL hBoard);
KORDAL_API uint32_t KORDAL_DisableMemoryAccess(hKORDAL hBoard);

KORDAL_API uint32_t KORDAL_DefaultConfig(CameraConfig* pCameraConfig);
KORDAL_API uint32_t KORDAL_GetDefaultColorSpaceConverterParams(ColorSpaceConverterParams* pCSC);

#ifdef __cplusplus
}
#endif

/* Record layouts are part of the binary interface. */
#ifdef __cplusplus
#define KORDAL_STATIC_ASSERT static_assert
#else
#define KORDAL_STATIC_ASSERT _Static_assert
#endif
KORDAL_STATIC_ASSERT(offsetof(KORDAL_DeviceData, DevicePath) == 4, "DevicePath follows cbSize");
KORDAL_STATIC_ASSERT(sizeof(EnumRecord) == 8 + 2 * sizeof(void*), "EnumRecord layout");
KORDAL_STATIC_ASSERT(offsetof(EnumRecord, slotNumber) == 4, "EnumRecord layout");
KORDAL_STATIC_ASSERT(offsetof(EnumRecord, pDeviceData) == 8, "EnumRecord layout");
KORDAL_STATIC_ASSERT(offsetof(EnumRecord, slotDescription) == 8 + sizeof(void*), "EnumRecord layout");
KORDAL_STATIC_ASSERT(sizeof(SnapData) == 36, "SnapData layout");
KORDAL_STATIC_ASSERT(offsetof(SnapData, yOffset) == 16 && offsetof(SnapData, monochrome) == 32,
                     "SnapData layout");
KORDAL_STATIC_ASSERT(sizeof(CameraConfig) == 112, "CameraConfig layout");
KORDAL_STATIC_ASSERT(offsetof(CameraConfig, hue) == 32 && offsetof(CameraConfig, reserved) == 36,
                     "CameraConfig layout");
KORDAL_STATIC_ASSERT(offsetof(CameraConfig, snapDataNTSC) == 40 && offsetof(CameraConfig, snapDataPAL) == 76,
                     "CameraConfig layout");
KORDAL_STATIC_ASSERT(sizeof(ColorSpaceConverterParams) == 56, "ColorSpaceConverterParams layout");
KORDAL_STATIC_ASSERT(offsetof(ColorSpaceConverterParams, cbToBlue) == 28, "ColorSpaceConverterParams layout");
KORDAL_STATIC_ASSERT(offsetof(ColorSpaceConverterParams, redMin) == 32, "ColorSpaceConverterParams layout");
KORDAL_STATIC_ASSERT(offsetof(ColorSpaceConverterParams, redBias) == 38, "ColorSpaceConverterParams layout");
KORDAL_STATIC_ASSERT(offsetof(ColorSpaceConverterParams, redGain) == 44, "ColorSpaceConverterParams layout");
#undef KORDAL_STATIC_ASSERT

#if defined(__has_include)
#if __has_include("KORDAL_Capture.h")
#include "KORDAL_Capture.h"
#endif
#if __has_include("KORDAL_Describe.h")
#include "KORDAL_Describe.h"
#endif
#endif

#endif /* KORDAL_H */
