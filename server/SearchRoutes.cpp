// Searches, their CSV, a note's picture and the archive's stats.
#include <vector>

#include "ArchiveQuery.h"
#include "FoundColumns.h"
#include "Png.h"
#include "SerialPicture.h"
#include "ServerImpl.h"

namespace {

constexpr const char* kFilterKeys[] = {"from",    "to",       "denomination", "currency", "result",
                                       "machine", "tolerant", "offset",       "limit"};

// The filters of a search as the audit trail keeps them: a JSON object of
// those given.
std::string FiltersText(const json& body) {
  // The pattern and the reason are not among the keys, as Record takes them as arguments of their
  // own. A key that is absent or null leaves no entry, so the trail shows what was sent rather
  // than the defaults applied.
  json filters = json::object();
  for (const char* key : kFilterKeys)
    if (const auto it = body.find(key); it != body.end() && !it->is_null()) filters[key] = *it;
  return JsonText(filters);
}

// Reads a search from its body; false, with `why`, when it is not one.
bool ReadFindQuery(const json& body, TFindQuery& q, std::string& why) {
  const std::string pattern = Field(body, "pattern");
  if (pattern.empty()) {
    why = "pattern is required";
    return false;
  }
  q.pattern = CompileSerialPattern(pattern);
  int64_t t = 0;
  if (const std::string from = Field(body, "from"); !from.empty()) {
    if (!ParseNoteTime(from, false, t)) {
      why = "from: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
      return false;
    }
    q.from = t;
  }
  if (const std::string to = Field(body, "to"); !to.empty()) {
    if (!ParseNoteTime(to, true, t)) {
      why = "to: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
      return false;
    }
    q.to = t;
  }
  // -1 stands for no denomination given, which leaves 0 usable as a filter.
  int64_t denomination = -1;
  if (!ReadCount(body, "denomination", -1, int64_t{1} << 62, denomination)) {
    why = "denomination: expected a whole number";
    return false;
  }
  if (denomination >= 0) q.denomination = static_cast<uint64_t>(denomination);
  if (const std::string currency = Field(body, "currency"); !currency.empty()) q.currency = currency;
  if (const std::string machine = Field(body, "machine"); !machine.empty()) q.machine = machine;
  if (const std::string text = Field(body, "result"); !text.empty()) {
    // Splits the list at its commas. With "old,damaged" the first pass finds the comma at 3 and
    // takes "old", then `at` becomes 4; the second finds no comma, takes the rest and ends the
    // loop. An empty piece, as after a trailing comma, is looked up like any other name, and a
    // name given twice is added twice.
    for (size_t at = 0;;) {
      const size_t comma = text.find(',', at);
      const std::string name = text.substr(at, comma == std::string::npos ? comma : comma - at);
      const auto it = ArchiveResultNames().find(name);
      if (it == ArchiveResultNames().end()) {
        why = "result: expected genuine, suspect, damaged, old or other";
        return false;
      }
      q.results.push_back(static_cast<int>(it->second));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  const auto tolerant = body.find("tolerant");
  // Only JSON true and the text "1" turn this on. Other values, such as the number 1 or the text
  // "true", count as false and are not reported as errors.
  q.tolerant = tolerant != body.end() &&
               ((tolerant->is_boolean() && tolerant->get<bool>()) ||
                (tolerant->is_string() && tolerant->get<std::string>() == "1"));
  return true;
}


}  // namespace

// Leaves the picture out; a client fetches it by `id` from the picture route.
json NoteJson(const TFoundNote& n) {
  return json{{"id", n.id},
              {"file", n.path},
              {"row", n.row},
              {"serial", n.serial},
              {"value", n.value},
              {"currency", n.currency},
              {"edition", n.edition},
              {"time", n.timeText},
              {"result", n.resultText},
              {"machine", n.machine},
              {"match", MatchKey(n.match)}};
}

// The steps Find and FindCsv share. On false the refusal is already in `res`, so the caller just
// returns. `body` is handed back as well, since the callers still read the pattern, the filters
// and the paging from it.
bool TServer::TImpl::SearchArguments(const httplib::Request& req, httplib::Response& res, json& body,
                     TFindQuery& q, std::string& reason) {
  if (!ReadBody(req, res, body)) return false;
  reason = Field(body, "reason");
  // A reason of nothing but blanks is refused like a missing one; otherwise it is kept as typed,
  // blanks included.
  if (reason.find_first_not_of(" \t\r\n") == std::string::npos) {
    Refuse(res, 400, "reason is required: the customer or case the lookup is for");
    return false;
  }
  std::string why;
  if (!ReadFindQuery(body, q, why)) {
    Refuse(res, 400, why);
    return false;
  }
  return true;
}

void TServer::TImpl::Find(const httplib::Request& req, httplib::Response& res, TContext& c) {
  json body;
  TFindQuery q;
  std::string reason;
  if (!SearchArguments(req, res, body, q, reason)) return;
  int64_t offset = 0, limit = 0;
  if (!ReadCount(body, "offset", 0, 999999999, offset))
    return Refuse(res, 400, "offset: expected a whole number");
  if (!ReadCount(body, "limit", kDefaultLimit, kMaxLimit, limit))
    return Refuse(res, 400, "limit: expected a whole number up to 1000");
  json notes = json::array();
  int64_t total = 0;
  const bool ok = c.archive->Find(q, [&](const TFoundNote& n) {
    // Keeps one page but counts every match. With offset 100 and limit 50, the matches numbered
    // 100 to 149 from zero are kept. The callback returns true past the page too, because `total`
    // has to cover the whole search.
    if (total >= offset && total < offset + limit) notes.push_back(NoteJson(n));
    ++total;
    return true;
  });
  if (!ok) return Failed(res, c);
  // Recorded before the answer is filled in, so the notes are not sent unless the audit entry was
  // accepted. The count recorded is all matches, not just those on the page.
  if (!Record(c, c.session.user, "search", Field(body, "pattern"), FiltersText(body), reason,
              total))
    return Unaudited(res);
  Answer(res, 200, json{{"total", total}, {"notes", std::move(notes)}});
}

// The notes found as CSV, each field a spreadsheet would run as a formula
// written behind a '.
void TServer::TImpl::FindCsv(const httplib::Request& req, httplib::Response& res, TContext& c) {
  json body;
  TFindQuery q;
  std::string reason;
  if (!SearchArguments(req, res, body, q, reason)) return;
  // Chosen once and used for both the head and the lines, so that they agree on columns.
  const std::vector<int> columns = FoundNoteColumns(q.tolerant);
  std::string csv = FoundCsvHead(columns);
  uint64_t count = 0;
  const bool ok = c.archive->Find(q, [&](const TFoundNote& n) {
    // Tested before appending: once kMaxCsvNotes lines are in, the next match returns false and is
    // not added. `count` is therefore the number of lines written, and that is what the audit
    // entry carries, not the number of matches there may be.
    if (count == kMaxCsvNotes) return false;
    AppendFoundCsvLine(csv, n, columns, true);
    ++count;
    return true;
  });
  if (!ok) return Failed(res, c);
  if (!Record(c, c.session.user, "csv", Field(body, "pattern"), FiltersText(body), reason,
              static_cast<int64_t>(count)))
    return Unaudited(res);
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"notes.csv\"");
  res.set_content(std::move(csv), "text/csv; charset=utf-8");
}

void TServer::TImpl::Picture(const httplib::Request& req, httplib::Response& res, TContext& c) {
  // The id as the route's pattern captured it: 1 to 600 lowercase hex digits and dashes.
  const std::string id = req.matches[1];
  TFoundNote note;
  bool found = false;
  // False means the archive failed. A note that is not there is a success with `found` left false,
  // which becomes a 404 further down.
  if (!c.archive->NoteById(id, note, found)) return Failed(res, c);
  std::string png;
  if (found && !note.picture.empty()) {
    const TSerialPictureRef ref = PictureOfBytes(static_cast<TVariant>(note.variant), note.picture);
    // `png` stays empty when the reference lacks its image or its reader, or when EncodePng fails.
    // All of these end in the same answer as a note stored without a picture.
    if (ref.image && ref.bits) png = EncodePng(ref.bits(ref.image));
  }
  // Written before either 404, so a lookup that finds nothing leaves an entry as well, with 0
  // results. The serial is recorded when the note is found; the id asked for is recorded in any
  // case.
  if (!Record(c, c.session.user, "picture", found ? note.serial : std::string(),
              JsonText(json{{"id", id}}), "", png.empty() ? 0 : 1))
    return Unaudited(res);
  if (!found) return Refuse(res, 404, "no such note");
  if (png.empty()) return Refuse(res, 404, "the note has no picture");
  res.status = 200;
  res.set_content(std::move(png), "image/png");
}

// Answers with totals and counts by currency, value and result, with no single note in it. The
// groups keep the order the archive gave them.
void TServer::TImpl::Stats(const httplib::Request&, httplib::Response& res, TContext& c) {
  TArchiveStats stats;
  if (!c.archive->Stats(stats)) return Failed(res, c);
  json groups = json::array();
  for (const TStatsGroup& g : stats.groups)
    groups.push_back(json{{"currency", g.currency},
                          {"value", g.value},
                          {"result", g.resultText},
                          {"notes", g.notes}});
  Answer(res, 200, json{{"files", stats.files}, {"notes", stats.notes}, {"groups", groups}});
}
