/*
 * Pairs a picture's bytes with the converter and the pixel function that fit them, and works out
 * where the converted file goes and what it is called. Rows of the picture modes are looked up in
 * their store, while notes and loose bytes both end in PictureOfNote. The references hold bare
 * pointers, so the store or byte string must outlive them.
 */
#include "SerialPicture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "CellText.h"
#include "Fsn2Jpg.h"

namespace {

template <class Store>
const unsigned char* ImageAt(const Store& store, int row) {
  // Rows count from 1. Without the lower bound row 0 would pass the size check and index the store
  // with a wrapped 0 - 1.
  if (row < 1 || static_cast<size_t>(row) > store.size()) return nullptr;
  return store[static_cast<size_t>(row) - 1].SerialImage;
}

bool MakeDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

TSerialPictureRef SerialPictureOf(int mode, const TRecordStores& stores, int row) {
  switch (mode) {
    case kModeStandard: return {ImageAt(stores.standard, row), MyConvert2Jpeg, FsnPicture};
    case kModeZh: return {ImageAt(stores.zh, row), MyConvert2Jpeg, FsnPicture};
    case kModeZx: return {ImageAt(stores.zx, row), MyConvert2Jpeg, FsnPicture};
    case kModeWrf: return {ImageAt(stores.wrf, row), MyConvert2GrayJpeg, GrayPicture};
    case kModeNotes: {
      TNoteView note;
      if (NoteOfRow(mode, stores, row, note)) return PictureOfNote(note);
      break;
    }
  }
  return {};
}

TSerialPictureRef PictureOfNote(const TNoteView& note) {
  switch (note.picture.kind) {
    case TNotePicture::Kind::Fsn: return {note.picture.data, MyConvert2Jpeg, FsnPicture};
    case TNotePicture::Kind::Gray: return {note.picture.data, MyConvert2GrayJpeg, GrayPicture};
    case TNotePicture::Kind::None: break;
  }
  return {};
}

TSerialPictureRef PictureOfBytes(TVariant variant, const std::string& bytes) {
  TNoteView note;
  note.variant = variant;
  note.picture.kind = IsGrayscale(variant) ? TNotePicture::Kind::Gray : TNotePicture::Kind::Fsn;
  note.picture.data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The converter gets a pointer without a length, so a string of another size must be turned away
  // here, before it is paired with one.
  if (bytes.size() != note.picture.Size()) return {};
  return PictureOfNote(note);
}

bool EnsurePrivateDir(const std::string& dir) {
  if (!MakeDir(dir)) return false;
  struct stat st{};
  // MakeDir also accepts a name that already exists, whatever it is, so type and owner are checked
  // here. lstat does not follow a link: one standing under this name fails S_ISDIR even when it
  // points to a directory.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  // The mask covers the group and other bits: 0755 & 077 is 055, so such a folder is narrowed to
  // 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::string TempPicturePath(const std::string& exeDir) {
  if (!exeDir.empty() && ::access(exeDir.c_str(), W_OK) == 0) {
    return exeDir.back() == '/' ? exeDir + "tmp.jpg" : exeDir + "/tmp.jpg";
  }
  // Never a fixed name in a shared folder such as /tmp: another user could
  // have put a link there.
  std::string base;
  // A relative value counts as unset and the next variable is tried. The runtime directory must
  // already exist, while the other two bases are made when only their last component is missing.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    base = runtime;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    base = cache;
    if (!MakeDir(base)) return {};
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.cache";
    if (!MakeDir(base)) return {};
  } else {
    return {};
  }
  const std::string dir = base + "/quorlin";
  if (!EnsurePrivateDir(dir)) return {};
  return dir + "/tmp.jpg";
}

std::string PictureFileName(int row, int width, const std::string& serialUtf8) {
  char number[32];
  // `width` is a minimum: with 6, row 42 gives "000042", but row 1234567 keeps its seven digits.
  std::snprintf(number, sizeof number, "%0*d", width, row);
  std::string name = number;
  name += '_';
  for (unsigned char c : serialUtf8) {
    if ((c & 0xC0) == 0x80) continue;  // the rest of a multi-byte character
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    name += plain ? static_cast<char>(c) : '_';
  }
  return name + ".jpg";
}
