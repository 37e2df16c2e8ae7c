#include "Stores.h"

// Defined in one unit so that they are built in this order and destroyed in
// the reverse order at exit.
TDetailFSNFileRecordVECOTOR StandardRecords;
TDetailFSNFileRecord_ZHVECOTOR ZhRecords;
TDetailFSNFileRecord_ZXVECOTOR ZxRecords;
TDetailWRFFileRecordVECOTOR WrfRecords;
TNoteRecordStore NoteRecords;

TRecordStores GlobalStores() { return {StandardRecords, ZhRecords, ZxRecords, WrfRecords, NoteRecords}; }
TStoreRefs GlobalStoreRefs() { return {StandardRecords, ZhRecords, ZxRecords, WrfRecords, NoteRecords}; }
