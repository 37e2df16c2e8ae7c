// Blocks of pictures compressed with zstd against a dictionary trained on the
// archive's own pictures. A sorter draws every serial in the same few places
// with the same glyphs: a dictionary made from a couple of thousand of one
// machine's pictures holds what they share, and each block then keeps little
// more than what differs. A machine whose pictures are not like any
// dictionary's gets one of its own as its files arrive.
//
// A compressed block is a zstd frame (no dictionary id, a checksum) of one
// byte saying the block's form, then a TPictureBlock. The frames of
// consecutive blocks of a file go one after the other into a row of about
// kRowBytes, named by its last block: a real sorter's block comes to some
// 9 KB, and a page of 16 KiB holding one such row apiece would be almost
// half empty, where a longer row fills whole overflow pages. In the form
// kFsnPlanes, the words of each packed FSN picture are kept byte plane by
// byte plane (every word's first byte, then every second byte, ...), which
// puts like rows of neighbouring columns side by side: a real sorter's
// pictures come out a tenth smaller and compress faster. Which form a
// machine's pictures take is settled when its dictionary is made, by
// which compresses them better. Dictionary id 0 is a block compressed
// without one. Plain C++; the SQL is the store's (TPictureStore).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PicturePack.h"

// A dictionary as the archive keeps it.
struct TPictureDict {
  int64_t id = 0;
  std::string bytes;
  // Bytes per picture, in blocks, of pictures it was not trained on but
  // that came with those it was: the yardstick a later file is held to.
  double expected = 0;
  uint64_t pictures = 0;  // trained on
  bool planes = false;    // FSN pictures go in byte planes with it
};

// The dictionary id of a block compressed without a dictionary.
inline constexpr int64_t kNoDictionary = 0;

// A row of compressed blocks is closed once it holds this many bytes.
inline constexpr size_t kRowBytes = 64 * 1024;

// The frames of a row of compressed blocks, one a block; false when the row
// is damaged.
bool FramesOfRow(std::string_view row, std::vector<std::string_view>& frames);

// What the encoder asks of the store; always on the thread that calls the
// encoder.
class TPictureStore {
 public:
  virtual ~TPictureStore() = default;
  // Keeps a row of compressed blocks up to block `lastBlock`, compressed with
  // dictionary `dictId` (kNoDictionary: none).
  [[nodiscard]] virtual bool PutRow(int64_t lastBlock, std::string_view data, int64_t dictId) = 0;
  // Keeps a new dictionary and sets its id.
  [[nodiscard]] virtual bool PutDict(TPictureDict& dict) = 0;
  // The last rows stored without a dictionary (the pictures none served),
  // newest first, until `each` returns false.
  [[nodiscard]] virtual bool RowsWithoutDict(
      const std::function<bool(std::string_view data)>& each) = 0;
  // The dictionary `id`; false when the store has none such (`missing` set)
  // or cannot say (`missing` clear).
  [[nodiscard]] virtual bool GetDict(int64_t id, TPictureDict& dict, bool& missing) = 0;
};

// Reads compressed blocks back. Keeps its dictionaries once loaded.
class TPictureDecoder {
 public:
  TPictureDecoder();
  ~TPictureDecoder();
  TPictureDecoder(const TPictureDecoder&) = delete;
  TPictureDecoder& operator=(const TPictureDecoder&) = delete;

  bool HasDict(int64_t id) const { return id == kNoDictionary || dicts_.count(id) != 0; }
  void AddDict(int64_t id, std::string_view bytes);
  void Forget(int64_t id) { dicts_.erase(id); }

  // The block a frame holds, compressed with dictionary `dictId` (which must
  // be known). False when it is damaged.
  bool Decode(std::string_view frame, int64_t dictId, std::string& block);
  // Block `block` of the row that ends with block `lastBlock`.
  bool DecodeInRow(std::string_view row, int64_t lastBlock, int64_t block, int64_t dictId,
                   std::string& decoded);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
  std::map<int64_t, std::shared_ptr<void>> dicts_;
};

// The stored picture (PackPicture's form) in `slot` of a block: `decoded` is
// what TPictureDecoder gave, or, `compressed` false, the row of a block
// written as it is. False when the block has no such slot or is damaged.
bool StoredPictureInBlock(std::string_view block, bool compressed, unsigned slot,
                          std::string& stored);

// Compresses the pictures of an import block by block on a thread of its
// own, chooses or trains the dictionary for each file, and hands the
// blocks and dictionaries to the store on the caller's thread.
//
// A file is judged by its first block: compressed with each of the newest
// dictionaries, the best one serves unless it comes out clearly worse than
// that dictionary's yardstick. Then a new dictionary is trained from the
// file's first pictures while the file goes on; its blocks wait for it. A
// short file's pictures are joined by the last ones stored that no
// dictionary served, so that a new sorter's short files add up to a
// dictionary of its own rather than each making one of others' pictures.
// With too few pictures to train on, the file's blocks go without a
// dictionary, and the next file tries again.
class TPictureEncoder {
 public:
  struct TOptions {
    int level = 3;                  // zstd's
    size_t dictBytes = 16 * 1024;   // the most a dictionary takes
    size_t trainPictures = 2048;    // a new dictionary learns from this many
    size_t minTrainPictures = 200;  // with fewer there is none yet
    double worse = 1.25;            // "clearly worse" than a yardstick
    size_t triedDicts = 8;          // the newest dictionaries a file is tried with
  };
  explicit TPictureEncoder(TPictureStore& store) : TPictureEncoder(store, TOptions{}) {}
  TPictureEncoder(TPictureStore& store, TOptions options);
  ~TPictureEncoder();
  TPictureEncoder(const TPictureEncoder&) = delete;
  TPictureEncoder& operator=(const TPictureEncoder&) = delete;

  // The dictionaries the store holds, by id: known ones are kept, new ones
  // read, gone ones (a rolled-back file's) dropped.
  [[nodiscard]] bool SyncDicts(const std::vector<int64_t>& ids);

  // A file begins; its blocks are numbered from `firstBlock` on.
  void BeginFile(int64_t firstBlock);
  // Takes a stored picture (PackPicture's form); sets its picture id (its
  // block's id times kPicturesPerBlock, plus its slot).
  [[nodiscard]] bool Add(std::string_view stored, bool grayscale, int64_t& pictureId);
  // Stores the rest of the file's blocks.
  [[nodiscard]] bool EndFile();
  // The file is rolled back: what it was going to store is dropped, and the
  // dictionaries made for it are forgotten.
  void Abandon();

  // Dictionaries made by this encoder so far.
  size_t DictsMade() const { return made_; }

 private:
  struct TDict;
  struct TBlock {
    int64_t id = 0;
    bool grayscale = false;
    TPictureBlock pictures;
  };
  struct TJob;
  class TWorker;
  enum class TState { Judging, Gathering, Training, Decided };

  struct TLocal;
  bool CloseBlock();
  bool Judge();
  bool StartTraining();
  bool Trained(TJob& job);
  bool Decided(const TDict* dict, bool planes, std::string firstData = {});
  bool Submit(TBlock block);
  bool Drain(bool wait);
  bool Handle(std::unique_ptr<TJob> job);
  bool Append(int64_t block, std::string_view frame, int64_t dictId);
  bool CloseRow();

  TPictureStore& store_;
  TOptions options_;
  std::unique_ptr<TLocal> local_;
  std::unique_ptr<TWorker> worker_;
  std::vector<std::unique_ptr<TDict>> dicts_;  // oldest first
  std::vector<int64_t> madeThisFile_;
  TState state_ = TState::Judging;
  const TDict* chosen_ = nullptr;  // null: compressed without a dictionary
  bool planes_ = false;            // the form FSN pictures take
  int64_t nextBlock_ = 0;
  std::vector<TBlock> pending_;  // closed while the file is judged or its dictionary made
  size_t pendingPictures_ = 0;
  TBlock open_;
  std::vector<TPictureBlock> spare_;
  // The row being filled: its frames, its last block and their dictionary.
  std::string row_;
  int64_t rowLast_ = 0, rowDict_ = 0;
  size_t made_ = 0;
};
