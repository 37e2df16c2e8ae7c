// The audit trail's hash chain. Each entry carries the SHA-256 of the hash of
// the entry before it and of its own id and fields, so that an entry changed,
// or one removed from the middle, no longer matches what follows it; the
// chain's head (its count of entries and last hash), noted elsewhere, tells
// entries cut from the end too. The chain is made and checked here only: the
// stores keep each entry's hash and read it back. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Archive.h"

// The hash the first entry follows: 32 zero bytes.
std::string AuditChainStart();

// Sets the hash of each entry (its id set), in order, the first following
// `previous` (the hash of the entry before them, AuditChainStart() for none).
// False with `error` set when SHA-256 cannot be had.
[[nodiscard]] bool ChainAuditEntries(const std::string& previous, std::vector<TAuditEntry>& entries,
                                     std::string& error);

// The chain's head: how many entries it has, and the last one's hash (raw,
// AuditChainStart() for none).
struct TAuditHead {
  uint64_t entries = 0;
  std::string hash;
};
// "COUNT:HASH", the hash in lower-case hex: what `audit verify` prints and
// its --expect takes.
std::string AuditHeadText(const TAuditHead& head);
// False when `text` is not such a head.
bool ParseAuditHead(std::string_view text, TAuditHead& head);

// What a check of the trail found: the head as stored, and where the chain
// breaks (brokenAt, an entry's id, 0 when no one entry is to blame: entries
// cut from the end) and why; `why` empty when the trail is whole.
struct TAuditVerdict {
  TAuditHead head;
  int64_t brokenAt = 0;
  std::string why;
  bool whole() const { return why.empty(); }
};

// Reads the whole trail in order and checks each entry's hash against the
// one before; with `expect` (a head noted earlier), checks as well that the
// trail still has that many entries and that the entry at that count has
// that hash. False, with `error`, when the trail cannot be read.
[[nodiscard]] bool VerifyAuditTrail(TArchive& archive, const std::optional<TAuditHead>& expect,
                                    TAuditVerdict& verdict, std::string& error);
