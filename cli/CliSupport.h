// What every quorlin-cli command shares: checked output, output folders,
// the sample count and the command word.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

// Standard output carries the results. Every write to it is checked; the
// first failure is kept with its reason, and later writes are skipped.
bool OutWrite(const std::string& text);
bool OutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Records a failed write to standard output made elsewhere (errno's value).
void NoteOutputFailure(int error);

// Flushes and closes standard output, the last thing a command does. Returns
// `code` when everything written reached it; otherwise says why on standard
// error and returns 1.
int FinishOutput(int code);

// Makes sure `dir` is a folder, creating it and its parents when missing.
// False, with the reason in `why`, when that cannot be done.
bool EnsureFolder(const std::string& dir, std::string& why);

// The most records `sample` writes.
inline constexpr uint64_t kMaxSampleCount = 10'000'000;

// Checks a --count value: a whole number from 0 to kMaxSampleCount.
CLI::Validator SampleCountCheck();

// The first word of the command line when it names none of `app`'s
// subcommands (and is no option); empty otherwise.
std::string UnknownCommand(CLI::App& app, int argc, char** argv);
// `app`'s subcommands as a sentence: "dump, info and split".
std::string CommandList(CLI::App& app);
