// The watch list's matcher on its own: a million generated serials checked
// against a list of ten thousand entries (BenchWatchPatterns), as an import
// checks each note it stores and the window marks a file's notes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchData.h"
#include "SampleWriter.h"
#include "SerialPattern.h"
#include "WatchList.h"

namespace {

struct TBenchNotes {
  std::vector<std::string> serials, currencies;
  std::vector<uint64_t> values;
};

const TBenchNotes& Notes() {
  static const TBenchNotes notes = [] {
    TBenchNotes n;
    for (uint64_t i = 0; i < kBenchRecords; ++i) {
      const TSampleNote note = GeneratedNote(TVariant::Standard, i);
      n.serials.push_back(UpperAscii(note.serial));
      n.currencies.push_back(note.currency);
      n.values.push_back(note.denomination);
    }
    return n;
  }();
  return notes;
}

std::vector<TWatchEntry> Entries(size_t count) {
  std::vector<TWatchEntry> entries;
  int64_t id = 0;
  for (const std::string& pattern : BenchWatchPatterns(count)) {
    TWatchEntry e;
    e.id = ++id;
    e.pattern = pattern;
    // Now and then held to a denomination, as a list of a bank's may be.
    if (id % 10 == 0) e.denomination = 100;
    entries.push_back(std::move(e));
  }
  return entries;
}

// A million notes a run; the counter says how many were on the list.
void BM_WatchMatchMillion(benchmark::State& state) {
  const TBenchNotes& notes = Notes();
  const TWatchMatcher matcher(Entries(static_cast<size_t>(state.range(0))));
  std::vector<int64_t> ids;
  uint64_t listed = 0;
  for (auto _ : state) {
    listed = 0;
    for (size_t i = 0; i < notes.serials.size(); ++i) {
      ids.clear();
      matcher.Match(notes.serials[i], notes.currencies[i], notes.values[i], ids);
      listed += !ids.empty();
    }
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_WatchMatchMillion)->Arg(10000)->Arg(100)->Unit(benchmark::kMillisecond);

// Making the matcher of a list of ten thousand entries: what an import pays
// once, when the list has changed.
void BM_WatchMatcherBuild(benchmark::State& state) {
  const std::vector<TWatchEntry> entries = Entries(10000);
  for (auto _ : state) {
    const TWatchMatcher matcher(entries);
    benchmark::DoNotOptimize(matcher.Empty());
  }
}
BENCHMARK(BM_WatchMatcherBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
