/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Installed-package check: enumerates the boards and opens the first. */
#include <stdio.h>

#include "KORDAL.h"

/* Exits with 1 when enumeration cannot start, 2 when no board opens, 3 when the list was empty or
   the image id call failed, and 0 otherwise. */
int main(void) {
  hDevEnum e = KORDAL_EnumInit();
  if (!e) {
    fprintf(stderr, "no board, lastError %u\n", KORDAL_GetLastError());
    return 1;
  }
  EnumRecord record = {0};
  record.cbSize = sizeof record;
  int boards = 0;
  while (KORDAL_EnumNext(e, &record) == KORDAL_ERR_OK) {
    printf("board in slot %u: %s\n", record.slotNumber, record.slotDescription ? record.slotDescription : "");
    ++boards;
    /* The same record serves every call, so its size is set afresh each round. */
    record.cbSize = sizeof record;
  }
  KORDAL_EnumClose(e);
  hKORDAL h = KORDAL_Init();
  if (!h) return 2;
  unsigned id = 0;
  unsigned rc = KORDAL_GetFirmwareImageID(h, &id);
  printf("image id %u (result %u)\n", id, rc);
  KORDAL_Done(h);
  return boards > 0 && rc == 0 ? 0 : 3;
}
