// The large files the benchmarks run on: a million generated records of each
// variant, written once into $QUORLIN_BENCH_DATA (bench/run.sh sets it).
#pragma once

#include <cstdint>
#include <string>

#include "Loaders.h"

inline constexpr uint64_t kBenchRecords = 1'000'000;

// The path of the million-record file of `variant`, written if missing.
// Exits with a message when the folder is not set or cannot be written.
std::string BenchFile(TVariant variant);

// Reads the whole file once so that every measurement starts from a warm
// page cache.
void WarmPageCache(const std::string& path);
