#include "Stores.h"

// Defined in one unit so that they are built in this order and destroyed in
// the reverse order at exit.
TDetailFSNFileRecordVECOTOR StandardRecords;
TDetailFSNFileRecord_ZHVECOTOR ZhRecords;
TDetailFSNFileRecord_ZXVECOTOR ZxRecords;
TDetailWRFFileRecordVECOTOR WrfRecords;

TRecordStores GlobalStores() { return {StandardRecords, ZhRecords, ZxRecords, WrfRecords}; }
TStoreRefs GlobalStoreRefs() { return {StandardRecords, ZhRecords, ZxRecords, WrfRecords}; }
