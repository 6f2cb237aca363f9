// dos_fault_reset: every fault switch of the layer off at once.  Each
// switch lives beside the call it makes fail; this file only knows where.
#include "dos/dos.h"
#include "dos/files.h"
#include "dos/find_internal.h"
#include "dos/host.h"
#include "dos/listing.h"
#include "dos/warm.h"

void dos_fault_reset() {
    dos_fault_reset_files();
    dos_fault_reset_rename();
    dos_fault_reset_listings();
    dos_fault_reset_ahead();
    dos_fault_reset_warm();
    dos_fault_reset_host();
}
