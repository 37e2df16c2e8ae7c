// The large files the benchmarks run on: a million generated records of each
// variant, written once into $QUORLIN_BENCH_DATA (bench/run.sh sets it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Loaders.h"

inline constexpr uint64_t kBenchRecords = 1'000'000;

// The path of the million-record file of `variant`, written if missing.
// Exits with a message when the folder is not set or cannot be written.
std::string BenchFile(TVariant variant);

// Reads the whole file once so that every measurement starts from a warm
// page cache.
void WarmPageCache(const std::string& path);

// The patterns of a watch list of `count` entries for the generated notes
// (GeneratedNote), as a bank's list mixes them: half exact serials (about
// half of them among the first million notes), a quarter prefixes of seven
// known characters, a quarter seven digits anywhere. A few thousand of the
// first million notes are on it.
std::vector<std::string> BenchWatchPatterns(size_t count);
