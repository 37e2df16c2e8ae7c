// The steps of one picture cell: conversion to a JPEG file, and reading it back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Fsn2Jpg.h"
#include "JpegFile.h"
#include "SampleWriter.h"

namespace {

// The name is fixed, so both benchmarks below write the same file; QUORLIN_BENCH_DATA picks its
// directory, with /tmp when it is unset.
std::string TmpJpeg() {
  const char* dir = std::getenv("QUORLIN_BENCH_DATA");
  return std::string(dir ? dir : "/tmp") + "/bench-tmp.jpg";
}

void BM_ConvertFsnPicture(benchmark::State& state) {
  unsigned char image[FSN_SERIAL_IMAGE_BYTES];
  DrawFsnSerialImage("FZ12345678", image);
  const std::string path = TmpJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(MyConvert2Jpeg(path.c_str(), image));
}
BENCHMARK(BM_ConvertFsnPicture)->Unit(benchmark::kMicrosecond);

void BM_DecodePictureFile(benchmark::State& state) {
  unsigned char image[FSN_SERIAL_IMAGE_BYTES];
  DrawFsnSerialImage("FZ12345678", image);
  const std::string path = TmpJpeg();
  // Written once before the timed loop, so this benchmark needs no earlier run of the conversion
  // one and times the reading alone.
  MyConvert2Jpeg(path.c_str(), image);
  // Kept outside the loop, so every pass decodes into the same object.
  TDecodedImage decoded;
  for (auto _ : state) benchmark::DoNotOptimize(DecodeJpegFile(path, decoded));
}
BENCHMARK(BM_DecodePictureFile)->Unit(benchmark::kMicrosecond);

}  // namespace
