// The fuzz targets' bodies. The fuzzers call them on generated inputs, and the
// regression test runs every input a fuzzer ever crashed on through them again.
#pragma once

#include <cstddef>
#include <cstdint>

// Every loader over the bytes as a file, then every cell text of every mode
// for every row that loaded.
void FuzzLoaders(const uint8_t* data, size_t size);

// Both picture converters over a field-sized picture taken from the bytes
// (zero-padded), and the JPEG read back.
void FuzzConverter(const uint8_t* data, size_t size);

// The NOW cut of the bytes into one of several output folders: writable,
// missing, or with outputs that cannot be written.
void FuzzNowSplit(const uint8_t* data, size_t size);

// The JPEG reader over arbitrary bytes.
void FuzzJpegRead(const uint8_t* data, size_t size);

// A scratch folder for this process, made once and removed when the
// process exits.
const char* FuzzScratchDir();
