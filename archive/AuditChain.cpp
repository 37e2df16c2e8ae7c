/*
 * Chains audit entries by hashing each one together with the hash before it, turns a chain's head
 * into text and back, and walks a stored trail to find where it stops matching. Making and
 * checking both go through ChainAuditEntries and so through the same encoding: a change to the
 * bytes encoded makes trails already stored fail their check.
 */
#include "AuditChain.h"

#include "Sha256.h"

namespace {

constexpr size_t kHashBytes = 32;

// The shift binds tighter than the mask, so each turn takes one byte, highest first: 258 becomes
// six zero bytes, then 1 and 2.
void PutNumber(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

// The length in front keeps neighbouring texts apart: "ab","c" and "a","bc" would otherwise give
// the same bytes.
void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out.append(text);
}

// The bytes an entry's hash is taken of: a tag naming this encoding, the hash
// before, then the id and each field in a fixed order, numbers as eight bytes
// (big-endian, two's complement), texts as their length so and their bytes:
// no two entries encode alike.
std::string Encoded(const std::string& previous, const TAuditEntry& e) {
  std::string out;
  PutText(out, "quorlin audit 1");
  PutText(out, previous);
  PutNumber(out, static_cast<uint64_t>(e.id));
  PutNumber(out, static_cast<uint64_t>(e.time));
  for (const std::string* text : {&e.user, &e.client, &e.action, &e.pattern, &e.filters, &e.reason})
    PutText(out, *text);
  // Any negative count is hashed as -1 (eight 0xFF bytes), so -1 and -5 give the same hash.
  PutNumber(out, static_cast<uint64_t>(e.results < 0 ? -1 : e.results));
  return out;
}

}  // namespace

std::string AuditChainStart() { return std::string(kHashBytes, '\0'); }

bool ChainAuditEntries(const std::string& previous, std::vector<TAuditEntry>& entries,
                       std::string& error) {
  const std::string* before = &previous;
  for (TAuditEntry& e : entries) {
    // On failure the entries before this one already have their new hashes; this one and those
    // after it are not chained.
    if (!Sha256Of(Encoded(*before, e), e.hash, error)) return false;
    before = &e.hash;
  }
  return true;
}

std::string AuditHeadText(const TAuditHead& head) {
  return std::to_string(head.entries) + ":" + HexText(head.hash);
}

bool ParseAuditHead(std::string_view text, TAuditHead& head) {
  const size_t colon = text.find(':');
  // At most 19 digits: the largest such count, 9999999999999999999, still fits 64 bits, so the sum
  // below cannot overflow.
  if (colon == 0 || colon == std::string_view::npos || colon > 19) return false;
  uint64_t count = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<uint64_t>(c - '0');
  }
  const std::string_view hex = text.substr(colon + 1);
  if (hex.size() != kHashBytes * 2) return false;
  const auto nibble = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string hash;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    hash += static_cast<char>(hi << 4 | lo);
  }
  // Set only once the whole text has parsed, so a refused text leaves `head` as it was.
  head.entries = count;
  head.hash = std::move(hash);
  return true;
}

// True means only that the trail could be read and hashed; whether it is whole is for `verdict` to
// say.
bool VerifyAuditTrail(TArchive& archive, const std::optional<TAuditHead>& expect,
                      TAuditVerdict& verdict, std::string& error) {
  verdict = {};
  verdict.head.hash = AuditChainStart();
  int64_t lastId = 0;
  std::vector<TAuditEntry> one(1);
  bool failed = false;
  const bool read = archive.Audit({}, [&](const TAuditEntry& e) {
    ++verdict.head.entries;
    // After the first break, entries are still counted and the head still moves on, so the verdict
    // names the first break but gives the head as stored.
    if (verdict.whole()) {
      // Hashed in a copy, since chaining overwrites the hash that the stored one is compared with.
      one[0] = e;
      if (!ChainAuditEntries(verdict.head.hash, one, error)) {
        failed = true;
        return false;
      }
      if (one[0].hash != e.hash) {
        verdict.brokenAt = e.id;
        verdict.why = "entry " + std::to_string(e.id) + " does not follow " +
                      (lastId ? "entry " + std::to_string(lastId) : "the trail's start") +
                      ": it was changed, or an entry before it was removed";
      } else if (expect && verdict.head.entries == expect->entries && e.hash != expect->hash) {
        verdict.brokenAt = e.id;
        verdict.why = "entry " + std::to_string(e.id) + ", the last of the " +
                      std::to_string(expect->entries) +
                      " entries noted, has not the hash noted: the trail was written anew";
      }
    }
    lastId = e.id;
    verdict.head.hash = e.hash;
    return true;
  });
  // Asked before `read`, so that the hashing error is not replaced by the archive's.
  if (failed) return false;
  if (!read) {
    error = archive.Error();
    return false;
  }
  // Noted 10 with 7 left reports 3 cut. A noted count of 0 never matches in the callback, where
  // the count is at least 1, so its hash is checked here.
  if (verdict.whole() && expect) {
    if (verdict.head.entries < expect->entries)
      verdict.why = std::to_string(expect->entries - verdict.head.entries) +
                    " entries were cut from the end: " + std::to_string(expect->entries) +
                    " noted, " + std::to_string(verdict.head.entries) + " left";
    else if (expect->entries == 0 && expect->hash != AuditChainStart())
      verdict.why = "the head noted is not one of an empty trail";
  }
  return true;
}
