// A load on a worker thread into stores of its own, while the window's event
// loop goes on: the window repaints, and a cancel button can be heard. Run()
// returns once the load has ended, so the open procedure reads as it does
// for a load on the window's thread.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Loaders.h"

class TBackgroundLoad {
 public:
  using TLoader = std::function<int(TVariant, const std::string&, const TStoreRefs&, TLoadNotice&,
                                    const TLoadProgress&)>;

  // `showMismatch` shows the record-count box and returns when it is
  // answered; `showProgress` takes the share of the body read, 0 to 1000.
  // Both run on the thread of `context`, the window's.
  TBackgroundLoad(QObject* context, std::function<void()> showMismatch,
                  std::function<void(int permille)> showProgress);

  // Runs `loader` on a worker thread into `stores` and returns its status,
  // or kLoadCancelled once Cancel() was called. The worker waits for the
  // record-count box to be answered before the load goes on.
  int Run(const TLoader& loader, TVariant variant, const std::string& path,
          const TStoreRefs& stores);
  // Asks the load to stop; it does at the next block read.
  void Cancel();

  // What the worker and the window's thread share; it lives as long as the
  // last of them needs it.
  struct TShared {
    std::mutex mutex;
    std::condition_variable answered;
    bool boxAnswered = false;
    bool cancelled = false;
    int permille = -1;
  };

 private:
  QObject* context_;
  std::function<void()> showMismatch_;
  std::function<void(int)> showProgress_;
  std::shared_ptr<TShared> shared_;
};
