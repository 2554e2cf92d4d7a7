// The isochronous stream and the one-shot isochronous read.
#include "driver/CamDrv.h"

NTSTATUS CamDrvStartIsoStream(DEVICE_OBJECT*, IRP*) { return STATUS_NOT_SUPPORTED; }
NTSTATUS CamDrvReadIsoStream(DEVICE_OBJECT*, IRP*) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CamDrvStopIsoStream(DEVICE_OBJECT*) { return STATUS_SUCCESS; }
NTSTATUS CamDrvIsoRead(DEVICE_OBJECT*, IRP*) { return STATUS_NOT_SUPPORTED; }
void CamDrvEndIsoStream(DEVICE_OBJECT*) {}
