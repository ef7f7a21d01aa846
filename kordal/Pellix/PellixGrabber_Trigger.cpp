// SPDX-License-Identifier: LGPL-2.1-or-later
// CPellixGrabber: trigger settings and status.
#include "internal/ByteFields.h"
#include "internal/PellixGrabber.h"
#include "log/Log.h"

// Passes trigger settings and status between the caller and the driver, one Request per call,
// turning its outcome into a returned code and, on failure, a log entry and lastError.
KLOG_CATEGORY("Pellix Trigger");

using namespace pellix;

// Returns 0 or 255 (lastError 255).
uint32_t CPellixGrabber::SetTrigger(uint32_t first, uint32_t second) {
  KLOG_SCOPE();
  // The request takes three words, 12 bytes; the caller supplies the first two and the third is
  // fixed at 1.
  uint32_t in[3] = {first, second, 1};
  uint8_t out[4];
  uint32_t error = 0, rc = 0;
  const Outcome outcome = Request(KORDAL_SET_TRIGGER_STATE, in, sizeof in, out, sizeof out, &error, &rc);
  if (outcome == Outcome::Ok) return KORDAL_ERR_OK;
  // A system failure is described by its Win32 error, a driver failure by its return code, so each
  // message logs a different variable.
  if (outcome == Outcome::SystemFailure)
    KLOG(SEV_ERROR, 255, u"KORDAL_SET_TRIGGER_STATE failed. GetLastError=%d(0x%X)", error, error);
  else
    KLOG(SEV_ERROR, 255, u"KORDAL_SET_TRIGGER_STATE failed. ReturnCode=%d(0x%X)", rc, rc);
  setLastError(KORDAL_ERR_UNKNOWN);
  return KORDAL_ERR_UNKNOWN;
}

// All three outputs are required. Returns 0, 5 (the first absent one is named) or 255.
uint32_t CPellixGrabber::GetTrigger(uint32_t* pdwCurStatus, uint32_t* pdwWasRising, uint32_t* pdwWasFalling) {
  KLOG_SCOPE();
  // Order decides which name is logged: with both edge outputs null, pdwWasFalling is reported,
  // although pdwWasRising comes first in the parameters.
  const struct {
    const void* pointer;
    const char16_t* name;
  } outputs[] = {
      {pdwCurStatus, u"pdwCurStatus"}, {pdwWasFalling, u"pdwWasFalling"}, {pdwWasRising, u"pdwWasRising"}};
  for (const auto& output : outputs) {
    if (!output.pointer) {
      setLastError(KORDAL_ERR_NULL_ARG);
      KLOG(SEV_ERROR, 5, u"%s is NULL", output.name);
      return KORDAL_ERR_NULL_ARG;
    }
  }
  // Four 32-bit words; the results are read from offsets 4, 8 and 12, and the word at 0 is not
  // used.
  uint8_t out[16];
  uint32_t error = 0, rc = 0;
  const Outcome outcome = Request(KORDAL_GET_TRIGGER_STATUS, nullptr, 0, out, sizeof out, &error, &rc);
  // Returning here leaves all three caller outputs unchanged.
  if (outcome != Outcome::Ok) {
    if (outcome == Outcome::SystemFailure)
      KLOG(SEV_ERROR, 255, u"KORDAL_GET_TRIGGER_STATUS failed. GetLastError=%d(0x%X)", error, error);
    else
      KLOG(SEV_ERROR, 255, u"KORDAL_GET_TRIGGER_STATUS failed. ReturnCode=%d(0x%X)", rc, rc);
    setLastError(KORDAL_ERR_UNKNOWN);
    return KORDAL_ERR_UNKNOWN;
  }
  *pdwCurStatus = getField<uint32_t>(out, 4);
  *pdwWasRising = getField<uint32_t>(out, 8);
  *pdwWasFalling = getField<uint32_t>(out, 12);
  return KORDAL_ERR_OK;
}
