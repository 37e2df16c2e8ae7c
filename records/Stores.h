// The four program-wide record stores. Each holds the records of the last file
// of its kind that loaded; only a successful load changes one.
#pragma once

#include "FsnTypes.h"

extern TDetailFSNFileRecordVECOTOR StandardRecords;   // standard and real-time files
extern TDetailFSNFileRecord_ZHVECOTOR ZhRecords;      // Bank of China files and .now files
extern TDetailFSNFileRecord_ZXVECOTOR ZxRecords;      // CITIC Bank files
extern TDetailWRFFileRecordVECOTOR WrfRecords;        // Agricultural Bank grayscale files
extern TNoteRecordStore NoteRecords;                  // the layouts read only as note views

// A read-only view of one set of four stores: the grid and the exporters take
// this, so that tests and tools can hand in stores of their own.
struct TRecordStores {
  const TDetailFSNFileRecordVECOTOR& standard;
  const TDetailFSNFileRecord_ZHVECOTOR& zh;
  const TDetailFSNFileRecord_ZXVECOTOR& zx;
  const TDetailWRFFileRecordVECOTOR& wrf;
  const TNoteRecordStore& notes;
};

// The same four stores, to be filled.
struct TStoreRefs {
  TDetailFSNFileRecordVECOTOR& standard;
  TDetailFSNFileRecord_ZHVECOTOR& zh;
  TDetailFSNFileRecord_ZXVECOTOR& zx;
  TDetailWRFFileRecordVECOTOR& wrf;
  TNoteRecordStore& notes;
};

// The program-wide stores.
TRecordStores GlobalStores();
TStoreRefs GlobalStoreRefs();

// Four stores of one's own, for tools and tests that load files without
// touching the program-wide ones.
struct TRecordSet {
  TDetailFSNFileRecordVECOTOR standard;
  TDetailFSNFileRecord_ZHVECOTOR zh;
  TDetailFSNFileRecord_ZXVECOTOR zx;
  TDetailWRFFileRecordVECOTOR wrf;
  TNoteRecordStore notes;
  TRecordStores View() const { return {standard, zh, zx, wrf, notes}; }
  TStoreRefs Refs() { return {standard, zh, zx, wrf, notes}; }
};
