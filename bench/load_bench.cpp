// Loading the million-record files against a plain read(2) of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "BenchData.h"
#include "Loaders.h"
#include "Stores.h"

namespace {

class TSilentNotice : public TLoadNotice {
 public:
  void RecordCountMismatch(const std::string&, uint32_t, uint64_t) override {}
};

// The floor: read(2) of the whole file into a fresh buffer.
void BM_PlainRead(benchmark::State& state) {
  const std::string path = BenchFile(static_cast<TVariant>(state.range(0)));
  WarmPageCache(path);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    std::unique_ptr<char[]> buf(new char[size]);
    off_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd, buf.get() + done, size - done);
      if (got <= 0) break;
      done += got;
    }
    ::close(fd);
    benchmark::DoNotOptimize(buf.get());
    state.counters["bytes"] = static_cast<double>(done);
  }
}

void BM_Load(benchmark::State& state) {
  const TVariant variant = static_cast<TVariant>(state.range(0));
  const std::string path = BenchFile(variant);
  WarmPageCache(path);
  TSilentNotice notice;
  for (auto _ : state) {
    // A store of its own each time, as the first load of a run.
    TRecordSet set;
    const int status = LoadVariant(variant, path, set.Refs(), notice);
    if (status != kLoadOk) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(set.standard.data());
  }
}

void Variants(benchmark::internal::Benchmark* b) {
  for (TVariant v : kAllVariants) b->Arg(static_cast<int>(v));
  b->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PlainRead)->Apply(Variants);
BENCHMARK(BM_Load)->Apply(Variants);

}  // namespace

BENCHMARK_MAIN();
