#include "PictureCodec.h"

#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kFsnBytes = 1536, kMapBytes = 48;
constexpr size_t kBlockHeader = 2 + 2 * kPicturesPerBlock;
// The byte that opens a compressed block: the kind of its pictures and the
// form they are in.
enum : unsigned char { kGray = 0, kFsnAsStored = 1, kFsnPlanes = 2 };
// The most a block can hold: its form, its header and 64 pictures of the
// largest size a slot records.
constexpr size_t kMaxBlockBytes = 1 + kBlockHeader + kPicturesPerBlock * 65535;
// Bytes of samples each byte of a dictionary should have behind it (zstd's advice).
constexpr size_t kSamplesPerDictByte = 10;
// Every how many-th picture a new dictionary is measured with rather than
// trained on.
constexpr size_t kHeldOutEvery = 8;
// Blocks handed to the compressing thread and not yet stored: past this the
// import waits for it.
constexpr size_t kMaxInFlight = 16;

// The words of a packed FSN picture (after its map) byte plane by byte
// plane. A picture stored whole (1536 bytes) is left as it is.
bool HasPlanes(size_t size) { return size != kFsnBytes && size >= kMapBytes + 8; }

void ToPlanes(std::string_view picture, std::string& out) {
  const size_t at = out.size();
  out.append(picture);
  if (!HasPlanes(picture.size())) return;
  const size_t words = (picture.size() - kMapBytes) / 4;
  const char* in = picture.data() + kMapBytes;
  char* planes = out.data() + at + kMapBytes;
  for (size_t b = 0; b < 4; ++b)
    for (size_t w = 0; w < words; ++w) planes[b * words + w] = in[w * 4 + b];
}

void FromPlanes(std::string& picture) {
  if (!HasPlanes(picture.size())) return;
  const size_t words = (picture.size() - kMapBytes) / 4;
  const std::string planes = picture.substr(kMapBytes, words * 4);
  char* out = picture.data() + kMapBytes;
  for (size_t b = 0; b < 4; ++b)
    for (size_t w = 0; w < words; ++w) out[w * 4 + b] = planes[b * words + w];
}

unsigned char FormOf(bool grayscale, bool planes) {
  return grayscale ? kGray : planes ? kFsnPlanes : kFsnAsStored;
}

// A picture in the form it is compressed in, appended to `out`.
void AppendFormed(std::string_view stored, bool grayscale, bool planes, std::string& out) {
  if (!grayscale && planes)
    ToPlanes(stored, out);
  else
    out.append(stored);
}

// A TPictureBlock's bytes as they are compressed: the form, then the block
// with each picture in that form.
void FormBlock(std::string_view block, bool grayscale, bool planes, std::string& out) {
  const unsigned char form = FormOf(grayscale, planes);
  out.assign(1, static_cast<char>(form));
  if (form != kFsnPlanes) {
    out.append(block);
    return;
  }
  out.append(block.substr(0, kBlockHeader));
  std::string_view picture;
  for (unsigned slot = 0; PictureInBlock(block, slot, picture); ++slot) ToPlanes(picture, out);
}

// A compression context set up as the archive's blocks want it: the
// store keeps the dictionary's id beside the block, and a checksum tells a
// damaged block from a picture.
class TCompressor {
 public:
  explicit TCompressor(int level) : level_(level) {
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_dictIDFlag, 0);
  }
  ~TCompressor() { ZSTD_freeCCtx(cctx_); }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  bool Compress(std::string_view formed, const ZSTD_CDict* dict, std::string& out) {
    if (!cctx_) return false;
    if (dict) {
      ZSTD_CCtx_refCDict(cctx_, dict);
    } else {
      ZSTD_CCtx_refCDict(cctx_, nullptr);
      ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level_);
    }
    out.resize(ZSTD_compressBound(formed.size()));
    const size_t size = ZSTD_compress2(cctx_, out.data(), out.size(), formed.data(), formed.size());
    if (ZSTD_isError(size)) return false;
    out.resize(size);
    return true;
  }

 private:
  ZSTD_CCtx* cctx_ = ZSTD_createCCtx();
  int level_;
};

}  // namespace

// ---------------------------------------------------------------------------

struct TPictureDecoder::TState {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ~TState() { ZSTD_freeDCtx(dctx); }
};

TPictureDecoder::TPictureDecoder() : state_(std::make_unique<TState>()) {}
TPictureDecoder::~TPictureDecoder() = default;

void TPictureDecoder::AddDict(int64_t id, std::string_view bytes) {
  ZSTD_DDict* dict = ZSTD_createDDict(bytes.data(), bytes.size());
  if (!dict) return;
  dicts_[id] =
      std::shared_ptr<void>(dict, [](void* d) { ZSTD_freeDDict(static_cast<ZSTD_DDict*>(d)); });
}

bool FramesOfRow(std::string_view row, std::vector<std::string_view>& frames) {
  frames.clear();
  while (!row.empty()) {
    const size_t size = ZSTD_findFrameCompressedSize(row.data(), row.size());
    if (ZSTD_isError(size) || size > row.size()) return false;
    frames.push_back(row.substr(0, size));
    row.remove_prefix(size);
  }
  return !frames.empty();
}

bool TPictureDecoder::DecodeInRow(std::string_view row, int64_t lastBlock, int64_t block,
                                  int64_t dictId, std::string& decoded) {
  std::vector<std::string_view> frames;
  if (!FramesOfRow(row, frames) || block > lastBlock ||
      lastBlock - block >= static_cast<int64_t>(frames.size()))
    return false;
  return Decode(frames[frames.size() - 1 - static_cast<size_t>(lastBlock - block)], dictId,
                decoded);
}

bool TPictureDecoder::Decode(std::string_view data, int64_t dictId, std::string& block) {
  if (!state_->dctx) return false;
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size == 0 ||
      size > kMaxBlockBytes)
    return false;
  const ZSTD_DDict* dict = nullptr;
  if (dictId != kNoDictionary) {
    const auto it = dicts_.find(dictId);
    if (it == dicts_.end()) return false;
    dict = static_cast<const ZSTD_DDict*>(it->second.get());
  }
  block.resize(static_cast<size_t>(size));
  const size_t got = dict ? ZSTD_decompress_usingDDict(state_->dctx, block.data(), block.size(),
                                                       data.data(), data.size(), dict)
                          : ZSTD_decompressDCtx(state_->dctx, block.data(), block.size(),
                                                data.data(), data.size());
  return !ZSTD_isError(got) && got == size;
}

bool StoredPictureInBlock(std::string_view block, bool compressed, unsigned slot,
                          std::string& stored) {
  std::string_view picture;
  if (!compressed) {
    if (!PictureInBlock(block, slot, picture)) return false;
    stored.assign(picture);
    return true;
  }
  if (block.empty() || static_cast<unsigned char>(block[0]) > kFsnPlanes ||
      !PictureInBlock(block.substr(1), slot, picture))
    return false;
  stored.assign(picture);
  if (static_cast<unsigned char>(block[0]) == kFsnPlanes) FromPlanes(stored);
  return true;
}

// ---------------------------------------------------------------------------

struct TPictureEncoder::TDict {
  TPictureDict stored;
  ZSTD_CDict* cdict = nullptr;  // made once, then only read, on either thread
  TDict(TPictureDict dict, int level) : stored(std::move(dict)) {
    cdict = ZSTD_createCDict(stored.bytes.data(), stored.bytes.size(), level);
  }
  ~TDict() { ZSTD_freeCDict(cdict); }
  TDict(const TDict&) = delete;
  TDict& operator=(const TDict&) = delete;
};

// Work for the compressing thread: a block to compress, or a dictionary to
// train from samples.
struct TPictureEncoder::TJob {
  enum class TKind { Compress, Train } kind = TKind::Compress;
  bool ok = false;
  // Compress: the block, with what, and what came of it.
  TBlock block;
  const TDict* dict = nullptr;
  bool planes = false;
  std::string data;
  // Train: the samples as stored, one after the other, and whether each is
  // grayscale; what came of it.
  std::string samples;
  std::vector<size_t> sizes;
  std::vector<bool> grayscale;
  TPictureDict made;
};

class TPictureEncoder::TWorker {
 public:
  explicit TWorker(const TOptions& options) : options_(options), compressor_(options.level) {}
  ~TWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      todo_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Submit(std::unique_ptr<TJob> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      todo_.push_back(std::move(job));
      ++inFlight_;
    }
    changed_.notify_all();
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }

  // The oldest job once done, in the order they came; null when none is
  // done (without `wait`) or none is left.
  std::unique_ptr<TJob> Done(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) changed_.wait(lock, [&] { return !done_.empty() || inFlight_ == 0; });
    if (done_.empty()) return nullptr;
    std::unique_ptr<TJob> job = std::move(done_.front());
    done_.pop_front();
    --inFlight_;
    return job;
  }

  size_t InFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
  }

  // Drops what is waiting and what is done, once the running job ends.
  void Cancel() {
    std::unique_lock<std::mutex> lock(mutex_);
    inFlight_ -= todo_.size() + done_.size();
    todo_.clear();
    done_.clear();
    changed_.wait(lock, [&] { return inFlight_ == 0 || done_.size() == inFlight_; });
    inFlight_ -= done_.size();
    done_.clear();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !todo_.empty(); });
      if (stop_) return;
      std::unique_ptr<TJob> job = std::move(todo_.front());
      todo_.pop_front();
      lock.unlock();
      if (job->kind == TJob::TKind::Compress)
        CompressBlock(*job);
      else
        Train(*job);
      lock.lock();
      done_.push_back(std::move(job));
      changed_.notify_all();
    }
  }

  void CompressBlock(TJob& job) {
    FormBlock(job.block.pictures.Bytes(), job.block.grayscale, job.planes, formed_);
    job.ok = compressor_.Compress(formed_, job.dict ? job.dict->cdict : nullptr, job.data);
  }

  // Bytes per picture of `blocks` (each formed), compressed with `dict`.
  bool Measure(const std::vector<std::string>& blocks, size_t pictures, const ZSTD_CDict* dict,
               double& perPicture) {
    size_t bytes = 0;
    for (const std::string& b : blocks) {
      if (!compressor_.Compress(b, dict, data_)) return false;
      bytes += data_.size();
    }
    perPicture = static_cast<double>(bytes) / static_cast<double>(pictures);
    return true;
  }

  // The held-out samples as blocks of pictures in one form.
  std::vector<std::string> HeldOut(const TJob& job, bool planes, size_t& count) {
    std::vector<std::string> blocks;
    TPictureBlock block;
    std::string formed;
    count = 0;
    const auto close = [&] {
      blocks.emplace_back(1, static_cast<char>(FormOf(false, planes)));
      blocks.back().append(block.Bytes());
      block.Clear();
    };
    size_t at = 0;
    for (size_t i = 0; i < job.sizes.size(); at += job.sizes[i], ++i) {
      if (i % kHeldOutEvery != kHeldOutEvery - 1) continue;
      formed.clear();
      AppendFormed(std::string_view(job.samples).substr(at, job.sizes[i]), job.grayscale[i], planes,
                   formed);
      block.Add(formed);
      ++count;
      if (block.Full()) close();
    }
    if (block.Count()) close();
    return blocks;
  }

  // A dictionary trained on the samples not held out, in one form, and
  // what it makes of the held-out ones.
  bool TrainInForm(const TJob& job, bool planes, TPictureDict& made) {
    size_t heldCount = 0;
    const std::vector<std::string> held = HeldOut(job, planes, heldCount);
    if (!heldCount) return false;
    std::string learn;
    std::vector<size_t> sizes;
    size_t at = 0;
    for (size_t i = 0; i < job.sizes.size(); at += job.sizes[i], ++i) {
      if (i % kHeldOutEvery == kHeldOutEvery - 1) continue;
      const size_t before = learn.size();
      AppendFormed(std::string_view(job.samples).substr(at, job.sizes[i]), job.grayscale[i], planes,
                   learn);
      sizes.push_back(learn.size() - before);
    }
    const size_t capacity = std::min(options_.dictBytes, learn.size() / kSamplesPerDictByte);
    std::string dict(capacity, '\0');
    const size_t size = ZDICT_trainFromBuffer(dict.data(), dict.size(), learn.data(), sizes.data(),
                                              static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(size)) return false;  // too little to learn from
    dict.resize(size);
    ZSTD_CDict* cdict = ZSTD_createCDict(dict.data(), dict.size(), options_.level);
    double expected = 0;
    const bool measured = cdict && Measure(held, heldCount, cdict, expected);
    ZSTD_freeCDict(cdict);
    if (!measured) return false;
    made.bytes = std::move(dict);
    made.expected = expected;
    made.pictures = sizes.size();
    made.planes = planes;
    return true;
  }

  // FSN pictures take the form their dictionary does better in.
  void Train(TJob& job) {
    job.ok = TrainInForm(job, false, job.made);
    TPictureDict inPlanes;
    if (std::find(job.grayscale.begin(), job.grayscale.end(), false) != job.grayscale.end() &&
        TrainInForm(job, true, inPlanes) && (!job.ok || inPlanes.expected < job.made.expected)) {
      job.made = std::move(inPlanes);
      job.ok = true;
    }
  }

  const TOptions options_;
  TCompressor compressor_;
  std::string formed_, data_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<TJob>> todo_, done_;
  size_t inFlight_ = 0;  // submitted and not yet taken back
  bool stop_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------

// What the encoder compresses with on its caller's thread: a file's first
// block, to judge it.
struct TPictureEncoder::TLocal {
  explicit TLocal(int level) : compressor(level) {}
  TCompressor compressor;
  std::string formed, data, bestData;
};

TPictureEncoder::TPictureEncoder(TPictureStore& store, TOptions options)
    : store_(store),
      options_(options),
      local_(std::make_unique<TLocal>(options.level)),
      worker_(std::make_unique<TWorker>(options)) {}

// The thread goes before the dictionaries it may be using.
TPictureEncoder::~TPictureEncoder() { worker_.reset(); }

bool TPictureEncoder::SyncDicts(const std::vector<int64_t>& ids) {
  std::vector<std::unique_ptr<TDict>> kept;
  for (int64_t id : ids) {
    const auto known = std::find_if(dicts_.begin(), dicts_.end(),
                                    [&](const auto& d) { return d && d->stored.id == id; });
    if (known != dicts_.end()) {
      kept.push_back(std::move(*known));
      continue;
    }
    TPictureDict dict;
    bool missing = false;
    if (!store_.GetDict(id, dict, missing)) {
      if (!missing) return false;
      continue;  // its blocks read as damaged; no new ones use it
    }
    dict.id = id;
    kept.push_back(std::make_unique<TDict>(std::move(dict), options_.level));
    if (!kept.back()->cdict) return false;
  }
  dicts_ = std::move(kept);
  chosen_ = nullptr;
  return true;
}

void TPictureEncoder::BeginFile(int64_t firstBlock) {
  nextBlock_ = firstBlock;
  row_.clear();
  pending_.clear();
  pendingPictures_ = 0;
  open_ = TBlock{};
  madeThisFile_.clear();
  chosen_ = nullptr;
  state_ = TState::Judging;
}

bool TPictureEncoder::Add(std::string_view stored, bool grayscale, int64_t& pictureId) {
  // A block holds pictures of one kind.
  if (open_.pictures.Count() && open_.grayscale != grayscale && !CloseBlock()) return false;
  if (!open_.pictures.Count()) {
    open_.id = nextBlock_;
    open_.grayscale = grayscale;
  }
  const unsigned slot = open_.pictures.Add(stored);
  pictureId = open_.id * kPicturesPerBlock + slot;
  return !open_.pictures.Full() || CloseBlock();
}

bool TPictureEncoder::EndFile() {
  if (!CloseBlock()) return false;
  if (state_ == TState::Gathering && !StartTraining()) return false;
  return Drain(true) && CloseRow();
}

void TPictureEncoder::Abandon() {
  worker_->Cancel();
  row_.clear();
  pending_.clear();
  pendingPictures_ = 0;
  open_ = TBlock{};
  for (int64_t id : madeThisFile_)
    dicts_.erase(std::remove_if(dicts_.begin(), dicts_.end(),
                                [&](const auto& d) { return d->stored.id == id; }),
                 dicts_.end());
  madeThisFile_.clear();
  chosen_ = nullptr;
  state_ = TState::Judging;
}

bool TPictureEncoder::CloseBlock() {
  if (!open_.pictures.Count()) return true;
  ++nextBlock_;
  TBlock block = std::move(open_);
  // A block the other thread is done with, its memory grown to a block's
  // size already.
  open_ = TBlock{};
  if (!spare_.empty()) {
    open_.pictures = std::move(spare_.back());
    open_.pictures.Clear();
    spare_.pop_back();
  }
  if (state_ == TState::Decided) return Submit(std::move(block));
  pendingPictures_ += block.pictures.Count();
  pending_.push_back(std::move(block));
  if (state_ == TState::Judging && !Judge()) return false;
  if (state_ == TState::Gathering && pendingPictures_ >= options_.trainPictures && !StartTraining())
    return false;
  return Drain(false);
}

bool TPictureEncoder::Submit(TBlock block) {
  auto job = std::make_unique<TJob>();
  job->block = std::move(block);
  job->dict = chosen_;
  job->planes = planes_;
  worker_->Submit(std::move(job));
  // The import waits when the compressing falls behind.
  while (worker_->InFlight() > kMaxInFlight)
    if (!Handle(worker_->Done(true))) return false;
  return Drain(false);
}

// Stores what the other thread has done, in the order it was asked for.
bool TPictureEncoder::Drain(bool wait) {
  while (std::unique_ptr<TJob> job = worker_->Done(wait))
    if (!Handle(std::move(job))) return false;
  return true;
}

bool TPictureEncoder::Handle(std::unique_ptr<TJob> job) {
  if (!job) return true;
  if (job->kind == TJob::TKind::Train) return Trained(*job);
  if (spare_.size() < 4) spare_.push_back(std::move(job->block.pictures));
  return job->ok &&
         Append(job->block.id, job->data, job->dict ? job->dict->stored.id : kNoDictionary);
}

// A compressed block goes into the row being filled, which is stored once
// it is long enough.
bool TPictureEncoder::Append(int64_t block, std::string_view frame, int64_t dictId) {
  if (!row_.empty() && (block != rowLast_ + 1 || dictId != rowDict_) && !CloseRow()) return false;
  row_.append(frame);
  rowLast_ = block;
  rowDict_ = dictId;
  return row_.size() < kRowBytes || CloseRow();
}

bool TPictureEncoder::CloseRow() {
  if (row_.empty()) return true;
  const bool ok = store_.PutRow(rowLast_, row_, rowDict_);
  row_.clear();
  return ok;
}

// The file's first block, compressed with each of the newest dictionaries:
// the best one serves unless it is clearly worse than its yardstick.
bool TPictureEncoder::Judge() {
  const TBlock& first = pending_.front();
  std::string &formed = local_->formed, &data = local_->data, &bestData = local_->bestData;
  bestData.clear();
  const TDict* best = nullptr;
  const size_t from = dicts_.size() > options_.triedDicts ? dicts_.size() - options_.triedDicts : 0;
  for (size_t i = from; i < dicts_.size(); ++i) {
    const TDict* d = dicts_[i].get();
    FormBlock(first.pictures.Bytes(), first.grayscale, d->stored.planes, formed);
    if (!local_->compressor.Compress(formed, d->cdict, data)) return false;
    if (!best || data.size() < bestData.size()) {
      best = d;
      std::swap(bestData, data);
    }
  }
  const double perPicture = static_cast<double>(bestData.size()) / first.pictures.Count();
  if (best && perPicture <= options_.worse * best->stored.expected)
    return Decided(best, best->stored.planes, std::move(bestData));
  state_ = TState::Gathering;
  return true;
}

// A dictionary is trained, on the other thread, from the file's pictures
// and, for a short file, those stored last.
bool TPictureEncoder::StartTraining() {
  auto job = std::make_unique<TJob>();
  job->kind = TJob::TKind::Train;
  const auto take = [&](std::string_view picture, bool grayscale) {
    job->samples.append(picture);
    job->sizes.push_back(picture.size());
    job->grayscale.push_back(grayscale);
    return job->sizes.size() < options_.trainPictures;
  };
  std::string_view picture;
  for (const TBlock& b : pending_)
    for (unsigned slot = 0; job->sizes.size() < options_.trainPictures &&
                            PictureInBlock(b.pictures.Bytes(), slot, picture);
         ++slot)
      take(picture, b.grayscale);
  if (job->sizes.size() < options_.trainPictures) {
    TPictureDecoder decoder;
    std::string block, stored;
    std::vector<std::string_view> frames;
    if (!store_.RowsWithoutDict([&](std::string_view row) {
          if (!FramesOfRow(row, frames)) return true;
          bool more = true;
          for (auto frame = frames.rbegin(); more && frame != frames.rend(); ++frame) {
            if (!decoder.Decode(*frame, kNoDictionary, block)) continue;
            const bool grayscale = static_cast<unsigned char>(block[0]) == kGray;
            for (unsigned slot = 0; more && StoredPictureInBlock(block, true, slot, stored); ++slot)
              more = take(stored, grayscale);
          }
          return more;
        }))
      return false;
  }
  if (job->sizes.size() < options_.minTrainPictures) {
    job->ok = false;
    return Trained(*job);
  }
  state_ = TState::Training;
  worker_->Submit(std::move(job));
  return true;
}

// Once a dictionary is made, the file's blocks go with it; when none could
// be, without one, where the next file's training finds them.
bool TPictureEncoder::Trained(TJob& job) {
  if (job.ok) {
    if (!store_.PutDict(job.made)) return false;
    dicts_.push_back(std::make_unique<TDict>(std::move(job.made), options_.level));
    if (!dicts_.back()->cdict) return false;
    madeThisFile_.push_back(dicts_.back()->stored.id);
    ++made_;
    return Decided(dicts_.back().get(), dicts_.back()->stored.planes);
  }
  // The form the first block takes less room in.
  const TBlock& first = pending_.front();
  std::string &formed = local_->formed, &data = local_->data, &bestData = local_->bestData;
  bestData.clear();
  bool bestPlanes = false;
  for (bool planes : {false, true}) {
    if (planes && first.grayscale) break;
    FormBlock(first.pictures.Bytes(), first.grayscale, planes, formed);
    if (!local_->compressor.Compress(formed, nullptr, data)) return false;
    if (bestData.empty() || data.size() < bestData.size()) {
      bestPlanes = planes;
      std::swap(bestData, data);
    }
  }
  return Decided(nullptr, bestPlanes, std::move(bestData));
}

// The file's blocks go with `dict` from now on; `firstData`, when given, is
// its first block already compressed so.
bool TPictureEncoder::Decided(const TDict* dict, bool planes, std::string firstData) {
  chosen_ = dict;
  planes_ = planes;
  state_ = TState::Decided;
  std::vector<TBlock> blocks = std::move(pending_);
  pending_.clear();
  pendingPictures_ = 0;
  size_t i = 0;
  if (!firstData.empty() && !blocks.empty()) {
    if (!Append(blocks[0].id, firstData, dict ? dict->stored.id : kNoDictionary)) return false;
    i = 1;
  }
  for (; i < blocks.size(); ++i)
    if (!Submit(std::move(blocks[i]))) return false;
  return true;
}
