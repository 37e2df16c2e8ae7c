// On-disk layouts of the five record file variants.
//
// Every structure here is the exact byte image of its block in the file: records
// are copied into the stores unchanged and their fields are read in place. The
// files are little-endian, and so is every machine this program is built for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "record fields are read in place and the files are little-endian");

#pragma pack(push, 1)

// The 32-byte header in front of standard, Bank of China and CITIC files.
struct FsnFileHeader {
  uint8_t Reserved0[20];
  uint32_t RecordCount;
  uint8_t Reserved1[8];
};

// The first 98 bytes are shared by the three FSN-family records. Character
// fields are 16-bit units whose low byte holds the character.
struct TDetailFSNFileRecord {
  uint16_t Date;
  uint16_t Time;
  uint16_t AuthFlag;
  uint8_t Reserved0[6];
  uint16_t CurrencyCode[4];
  uint16_t Edition;
  uint16_t Denomination;
  uint16_t SerialLength;
  uint16_t Serial[12];
  uint16_t MachineNumber[24];
  uint8_t Reserved1[10];
  uint8_t SerialImage[1536];
};

// Bank of China (also .now files): 64 more bytes before the picture.
struct TDetailFSNFileRecord_ZH {
  uint16_t Date;
  uint16_t Time;
  uint16_t AuthFlag;
  uint8_t Reserved0[6];
  uint16_t CurrencyCode[4];
  uint16_t Edition;
  uint16_t Denomination;
  uint16_t SerialLength;
  uint16_t Serial[12];
  uint16_t MachineNumber[24];
  uint8_t Reserved1[74];
  uint8_t SerialImage[1536];
};

// CITIC Bank: two transaction fields after the machine number.
struct TDetailFSNFileRecord_ZX {
  uint16_t Date;
  uint16_t Time;
  uint16_t AuthFlag;
  uint8_t Reserved0[6];
  uint16_t CurrencyCode[4];
  uint16_t Edition;
  uint16_t Denomination;
  uint16_t SerialLength;
  uint16_t Serial[12];
  uint16_t MachineNumber[24];
  uint16_t TransactionInfo[20];
  uint16_t TransactionType[2];
  uint8_t Reserved1[10];
  uint8_t SerialImage[1536];
};

// Agricultural Bank grayscale file: 512-byte header.
struct WrfFileHeader {
  uint8_t Reserved0[504];
  uint32_t RecordCount;
  uint8_t Reserved1[4];
};

// Agricultural Bank grayscale record: 8-bit character fields, 32-bit date and
// time words, and AuthFlag codes that run the other way from the FSN family.
struct TDetailWRFFileRecord {
  uint8_t Reserved0[4];
  uint32_t Date;
  uint32_t Time;
  uint8_t AuthFlag;
  uint8_t Reserved1[3];
  uint8_t CurrencyCode[4];
  uint16_t Edition;
  uint16_t Denomination;
  uint8_t Reserved2[28];
  uint8_t Serial[10];
  uint8_t Reserved3[2];
  uint8_t MachineNumber[22];
  uint8_t Reserved4[2];
  uint8_t SerialImage[580];
};

#pragma pack(pop)

static_assert(sizeof(FsnFileHeader) == 32);
static_assert(offsetof(FsnFileHeader, RecordCount) == 20);
static_assert(sizeof(WrfFileHeader) == 512);
static_assert(offsetof(WrfFileHeader, RecordCount) == 504);

// The shared 98-byte prefix, checked for each FSN-family record.
#define QUORLIN_CHECK_FSN_PREFIX(R)                  \
  static_assert(offsetof(R, Date) == 0);             \
  static_assert(offsetof(R, Time) == 2);             \
  static_assert(offsetof(R, AuthFlag) == 4);         \
  static_assert(offsetof(R, CurrencyCode) == 12);    \
  static_assert(offsetof(R, Edition) == 20);         \
  static_assert(offsetof(R, Denomination) == 22);    \
  static_assert(offsetof(R, SerialLength) == 24);    \
  static_assert(offsetof(R, Serial) == 26);          \
  static_assert(offsetof(R, MachineNumber) == 50);   \
  static_assert(sizeof(R::SerialImage) == 1536)

QUORLIN_CHECK_FSN_PREFIX(TDetailFSNFileRecord);
QUORLIN_CHECK_FSN_PREFIX(TDetailFSNFileRecord_ZH);
QUORLIN_CHECK_FSN_PREFIX(TDetailFSNFileRecord_ZX);
#undef QUORLIN_CHECK_FSN_PREFIX

static_assert(sizeof(TDetailFSNFileRecord) == 1644);
static_assert(offsetof(TDetailFSNFileRecord, SerialImage) == 108);
static_assert(sizeof(TDetailFSNFileRecord_ZH) == 1708);
static_assert(offsetof(TDetailFSNFileRecord_ZH, SerialImage) == 172);
static_assert(sizeof(TDetailFSNFileRecord_ZX) == 1688);
static_assert(offsetof(TDetailFSNFileRecord_ZX, TransactionInfo) == 98);
static_assert(offsetof(TDetailFSNFileRecord_ZX, TransactionType) == 138);
static_assert(offsetof(TDetailFSNFileRecord_ZX, SerialImage) == 152);

static_assert(sizeof(TDetailWRFFileRecord) == 668);
static_assert(offsetof(TDetailWRFFileRecord, Date) == 4);
static_assert(offsetof(TDetailWRFFileRecord, Time) == 8);
static_assert(offsetof(TDetailWRFFileRecord, AuthFlag) == 12);
static_assert(offsetof(TDetailWRFFileRecord, CurrencyCode) == 16);
static_assert(offsetof(TDetailWRFFileRecord, Edition) == 20);
static_assert(offsetof(TDetailWRFFileRecord, Denomination) == 22);
static_assert(offsetof(TDetailWRFFileRecord, Serial) == 52);
static_assert(offsetof(TDetailWRFFileRecord, MachineNumber) == 64);
static_assert(offsetof(TDetailWRFFileRecord, SerialImage) == 88);

// The record stores: one contiguous array per record type, records by value.
using TDetailFSNFileRecordVECOTOR = std::vector<TDetailFSNFileRecord>;
using TDetailFSNFileRecord_ZHVECOTOR = std::vector<TDetailFSNFileRecord_ZH>;
using TDetailFSNFileRecord_ZXVECOTOR = std::vector<TDetailFSNFileRecord_ZX>;
using TDetailWRFFileRecordVECOTOR = std::vector<TDetailWRFFileRecord>;
