// Which picture a cell shows and where the converter puts it: the plain C++
// side of the picture column, shared by the window and the command line.
#pragma once

#include <string>

#include "JpegEncode.h"
#include "NoteView.h"
#include "Stores.h"

// The converter's interface: writes a JPEG of `image` to `path`, 0 on success.
using TConverter = int (*)(const char* path, const unsigned char* image);
// The picture the converter encodes, before it is encoded: its own pixels,
// lossless (FsnPicture or GrayPicture).
using TPictureBits = TGray (*)(const unsigned char* image);

struct TSerialPictureRef {
  const unsigned char* image = nullptr;  // the record's SerialImage, in place in the store
  TConverter convert = nullptr;          // the grayscale converter in mode 4, else the FSN one
  TPictureBits bits = nullptr;           // the same converter's pixels
};

// The picture of row `row` (record row - 1) of the mode's store; empty when
// there is no such record.
TSerialPictureRef SerialPictureOf(int mode, const TRecordStores& stores, int row);
// The picture a note carries and its converter; empty for a note without one.
TSerialPictureRef PictureOfNote(const TNoteView& note);
// The same for a picture's bytes kept apart from their record, as the archive
// keeps them, of a note of `variant`: empty when the bytes are not a whole
// picture of that variant's kind. The bytes stay where they are.
TSerialPictureRef PictureOfBytes(TVariant variant, const std::string& bytes);

// Where the picture column's converter writes "tmp.jpg": beside the
// executable when that folder can be written, otherwise in a folder of the
// user's own (mode 0700), "quorlin" under $XDG_RUNTIME_DIR, else under
// $XDG_CACHE_HOME, else under ~/.cache. Empty when none can be had. An
// installed program passes an empty `exeDir` (ProgramFolders.h).
std::string TempPicturePath(const std::string& exeDir);

// Makes (or checks) `dir` as a private folder: a real directory, not a link,
// owned by this user, mode 0700. False when that cannot be ensured.
bool EnsurePrivateDir(const std::string& dir);

// A file name for a record's picture that sorts in file order:
// "000001_F5F8385368.jpg". Serial characters outside A-Z, a-z and 0-9 become
// '_'; `width` is the number of digits of the row number.
std::string PictureFileName(int row, int width, const std::string& serialUtf8);
