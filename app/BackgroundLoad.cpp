#include "BackgroundLoad.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QtConcurrent>

namespace {

// The record-count message, from the worker to the window's thread: the
// box comes up there, and the worker waits for its answer, or for a cancel.
class TMarshalledNotice : public TLoadNotice {
 public:
  TMarshalledNotice(QObject* context, std::shared_ptr<TBackgroundLoad::TShared> shared,
                    std::function<void()> show)
      : context_(context), shared_(std::move(shared)), show_(std::move(show)) {}

  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->boxAnswered = false;
    }
    QMetaObject::invokeMethod(
        context_,
        [shared = shared_, show = show_] {
          bool cancelled;
          {
            std::lock_guard lock(shared->mutex);
            cancelled = shared->cancelled;
          }
          if (!cancelled) show();
          {
            std::lock_guard lock(shared->mutex);
            shared->boxAnswered = true;
          }
          shared->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait(lock, [this] { return shared_->boxAnswered || shared_->cancelled; });
  }

 private:
  QObject* context_;
  std::shared_ptr<TBackgroundLoad::TShared> shared_;
  std::function<void()> show_;
};

}  // namespace

TBackgroundLoad::TBackgroundLoad(QObject* context, std::function<void()> showMismatch,
                                 std::function<void(int)> showProgress)
    : context_(context),
      showMismatch_(std::move(showMismatch)),
      showProgress_(std::move(showProgress)),
      shared_(std::make_shared<TShared>()) {}

void TBackgroundLoad::Cancel() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
  }
  shared_->answered.notify_all();
}

int TBackgroundLoad::Run(const TLoader& loader, TVariant variant, const std::string& path,
                         const TStoreRefs& stores) {
  TMarshalledNotice notice(context_, shared_, showMismatch_);
  const TLoadProgress progress = [shared = shared_, context = context_, show = showProgress_](
                                     uint64_t read, uint64_t total) {
    const int permille = total ? static_cast<int>(read * 1000 / total) : 1000;
    std::lock_guard lock(shared->mutex);
    // The bar moves at most a thousand times, whatever the file's size.
    if (permille != shared->permille) {
      shared->permille = permille;
      QMetaObject::invokeMethod(
          context, [show, permille] { show(permille); }, Qt::QueuedConnection);
    }
    return !shared->cancelled;
  };

  QFutureWatcher<int> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(
      QtConcurrent::run([&] { return loader(variant, path, stores, notice, progress); }));
  // The finished signal comes as an event, so a load that ends before the
  // loop starts still ends it.
  loop.exec();
  if (!watcher.isFinished()) {
    // The loop was left for the program's end: the load stops and is waited for.
    Cancel();
    watcher.waitForFinished();
  }
  const int status = watcher.result();
  std::lock_guard lock(shared_->mutex);
  return shared_->cancelled ? kLoadCancelled : status;
}
