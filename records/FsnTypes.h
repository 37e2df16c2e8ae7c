// On-disk layouts of the five record file variants.
//
// Every structure here is the exact byte image of its block in the file: records
// are copied into the stores unchanged and their fields are read in place. The
// files are little-endian, and so is every machine this program is built for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "record fields are read in place and the files are little-endian");

// A field of file bytes read in place: the files are little-endian, and so
// is this machine; the bytes need not be aligned.
template <class T>
inline T ReadField(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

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

// A 2014-layout record written without its picture: the first 100 bytes of
// the standard record, ending with the reserve word.
struct TFsnNoPictureRecord {
  uint16_t Date;
  uint16_t Time;
  uint16_t AuthFlag;
  uint16_t ErrorCodes[3];
  uint16_t CurrencyCode[4];
  uint16_t Edition;
  uint16_t Denomination;
  uint16_t SerialLength;
  uint16_t Serial[12];
  uint16_t MachineNumber[24];
  uint16_t Reserve;
};

// The 350-byte header of the 2018 layout. Its machine number stands for every
// record of the file.
struct TFsn2018FileHeader {
  uint16_t Start[4];
  uint16_t Marks[6];  // 0, layout version, picture flag, 'S', 'N', 'o'
  uint16_t TextWidth;  // 1: one character per unit in the fields below, 2: one per byte
  uint32_t RecordCount;
  uint16_t Bank[6];
  uint8_t EnabledSince[4];
  uint16_t MachineNumber[24];
  uint16_t MachineType[15];
  uint8_t Model[48];
  uint8_t HardwareVersion[48];
  uint8_t SoftwareVersion[48];
  uint16_t Denominations[6];
  uint16_t InstitutionCode[14];
  uint16_t OutletCode[14];
  uint16_t Operator[4];
  uint8_t Reserved[2];
  uint16_t End[4];
};

// A 2018-layout record: an 8-byte value, no machine number. Without its
// picture it ends after the first 88 bytes.
struct TFsn2018Record {
  uint16_t Date;
  uint16_t Time;
  uint16_t AuthFlag;
  uint16_t ErrorCodes[3];
  uint16_t CurrencyCode[4];
  uint16_t Edition;
  uint64_t Value;
  uint16_t SerialLength;
  uint16_t Serial[12];
  uint8_t Reserved[32];
  uint16_t PictureHeader[4];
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

static_assert(sizeof(TFsnNoPictureRecord) == 100);
static_assert(offsetof(TFsnNoPictureRecord, Serial) == 26);
static_assert(offsetof(TFsnNoPictureRecord, MachineNumber) == 50);
static_assert(offsetof(TFsnNoPictureRecord, Reserve) == 98);

static_assert(sizeof(TFsn2018FileHeader) == 350);
static_assert(offsetof(TFsn2018FileHeader, TextWidth) == 20);
static_assert(offsetof(TFsn2018FileHeader, RecordCount) == 22);
static_assert(offsetof(TFsn2018FileHeader, Bank) == 26);
static_assert(offsetof(TFsn2018FileHeader, EnabledSince) == 38);
static_assert(offsetof(TFsn2018FileHeader, MachineNumber) == 42);
static_assert(offsetof(TFsn2018FileHeader, MachineType) == 90);
static_assert(offsetof(TFsn2018FileHeader, Model) == 120);
static_assert(offsetof(TFsn2018FileHeader, HardwareVersion) == 168);
static_assert(offsetof(TFsn2018FileHeader, SoftwareVersion) == 216);
static_assert(offsetof(TFsn2018FileHeader, Denominations) == 264);
static_assert(offsetof(TFsn2018FileHeader, InstitutionCode) == 276);
static_assert(offsetof(TFsn2018FileHeader, OutletCode) == 304);
static_assert(offsetof(TFsn2018FileHeader, Operator) == 332);
static_assert(offsetof(TFsn2018FileHeader, End) == 342);

static_assert(sizeof(TFsn2018Record) == 1632);
static_assert(offsetof(TFsn2018Record, ErrorCodes) == 6);
static_assert(offsetof(TFsn2018Record, CurrencyCode) == 12);
static_assert(offsetof(TFsn2018Record, Edition) == 20);
static_assert(offsetof(TFsn2018Record, Value) == 22);
static_assert(offsetof(TFsn2018Record, SerialLength) == 30);
static_assert(offsetof(TFsn2018Record, Serial) == 32);
static_assert(offsetof(TFsn2018Record, Reserved) == 56);
static_assert(offsetof(TFsn2018Record, PictureHeader) == 88);
static_assert(offsetof(TFsn2018Record, SerialImage) == 96);
inline constexpr size_t kFsn2018NoPictureRecordSize = offsetof(TFsn2018Record, PictureHeader);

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

enum class TVariant { Standard, Realtime, Zh, Zx, Wrf, NoPic, Fsn2018, Fsn2018NoPic };

// The records of a file whose layout has no typed store (files without
// pictures, the 2018 layout): its header and its records as they stand in
// the file, read through the note view.
struct TNoteRecordStore {
  TVariant variant = TVariant::NoPic;
  uint32_t recordSize = 0;
  std::vector<unsigned char> header;
  std::vector<unsigned char> body;  // size() whole records, back to back

  size_t size() const { return recordSize ? body.size() / recordSize : 0; }
  bool empty() const { return body.empty(); }
  const unsigned char* Record(size_t index) const { return body.data() + index * recordSize; }
};
