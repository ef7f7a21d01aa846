// SPDX-License-Identifier: LGPL-2.1-or-later
// CPellixGrabber: the video decoder's registers over the driver's I2C requests.
#include "internal/ByteFields.h"
#include "internal/Format.h"
#include "internal/PellixGrabber.h"
#include "log/Log.h"

KLOG_CATEGORY("Pellix LowLevel");

using namespace pellix;

// Returns 0 or 255; sets lastError to the result.
uint32_t CPellixGrabber::WriteI2C(uint32_t subAddress, uint32_t data) {
  KLOG_SCOPE();
  const uint8_t sub = static_cast<uint8_t>(subAddress), value = static_cast<uint8_t>(data);
  KLOG(SEV_TRACE, 0, u"subAddr=%s", FormatDecimal(sub).c_str());
  KLOG(SEV_TRACE, 0, u"data=%s", FormatDecimal(value).c_str());
  uint32_t in[2] = {sub, value};
  uint8_t out[4];
  uint32_t error = 0, rc = 0;
  switch (Request(KORDAL_WRITE_I2C, in, sizeof in, out, sizeof out, &error, &rc)) {
    case Outcome::Ok:
      setLastError(KORDAL_ERR_OK);
      return KORDAL_ERR_OK;
    case Outcome::SystemFailure:
      KLOG(SEV_ERROR, 255, u"KORDAL_WRITE_I2C failed. GetLastError=%d(0x%X)", error, error);
      break;
    case Outcome::DriverFailure:
      KLOG(SEV_ERROR, 255, u"KORDAL_WRITE_I2C failed. ReturnCode=%d(0x%X)", rc, rc);
      break;
  }
  setLastError(KORDAL_ERR_UNKNOWN);
  return KORDAL_ERR_UNKNOWN;
}

// The output is pre-filled with the caller's byte, so a driver failure with return code 0
// (counted as success) hands that byte back. *pData is left unchanged on failure.
uint32_t CPellixGrabber::ReadI2C(uint32_t subAddress, uint8_t* pData) {
  KLOG_SCOPE();
  const uint8_t sub = static_cast<uint8_t>(subAddress);
  KLOG(SEV_TRACE, 0, u"subAddr=%s", FormatDecimal(sub).c_str());
  const uint32_t fill = *pData * 0x01010101u;
  uint32_t out[2] = {fill, fill};
  uint32_t in = sub;
  uint32_t error = 0, rc = 0;
  switch (Request(KORDAL_READ_I2C, &in, sizeof in, out, sizeof out, &error, &rc, true)) {
    case Outcome::Ok:
      *pData = static_cast<uint8_t>(out[1]);
      KLOG(SEV_TRACE, 0, u"data=%s", FormatDecimal(*pData).c_str());
      setLastError(KORDAL_ERR_OK);
      return KORDAL_ERR_OK;
    case Outcome::SystemFailure:
      KLOG(SEV_ERROR, 255, u"KORDAL_READ_I2C failed. GetLastError=%d(0x%X)", error, error);
      break;
    case Outcome::DriverFailure:
      KLOG(SEV_ERROR, 255, u"KORDAL_READ_I2C failed. ReturnCode=%d(0x%X)", rc, rc);
      break;
  }
  setLastError(KORDAL_ERR_UNKNOWN);
  return KORDAL_ERR_UNKNOWN;
}
