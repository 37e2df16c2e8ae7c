// The watch list: its entries, adding and removing them, and its hits.
#include <vector>

#include "ServerImpl.h"
#include "WatchList.h"

namespace {

// Both optional fields start as null and are overwritten when set, so a client finds the same keys
// in every entry.
json EntryJson(const TWatchEntry& e) {
  json entry{{"id", e.id},
             {"pattern", e.pattern},
             {"currency", nullptr},
             {"denomination", nullptr},
             {"reason", e.reason},
             {"added", LocalTimeText(e.addedAt)},
             {"by", e.addedBy}};
  if (e.currency) entry["currency"] = *e.currency;
  if (e.denomination) entry["denomination"] = *e.denomination;
  return entry;
}

}  // namespace

void TServer::TImpl::WatchList(const httplib::Request&, httplib::Response& res, TContext& c) {
  std::vector<TWatchEntry> entries;
  if (!c.archive->WatchEntries(entries)) return Failed(res, c);
  json list = json::array();
  for (const TWatchEntry& e : entries) list.push_back(EntryJson(e));
  Answer(res, 200, json{{"entries", list}});
}

void TServer::TImpl::WatchAdd(const httplib::Request& req, httplib::Response& res, TContext& c) {
  json body;
  if (!ReadBody(req, res, body)) return;
  TWatchEntry e;
  // Upper-cased before WatchEntryProblem sees it, so the check, the stored entry and the audit
  // record all use the same form.
  e.pattern = UpperAscii(Field(body, "pattern"));
  e.reason = Field(body, "reason");
  if (const std::string currency = Field(body, "currency"); !currency.empty())
    e.currency = currency;
  // A missing or null denomination leaves the field unset. Otherwise it must be a non-negative
  // integer: 20 passes, while -20, 20.0 and "20" are refused.
  if (const auto it = body.find("denomination"); it != body.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return Refuse(res, 400, "denomination: expected a number");
    e.denomination = it->get<uint64_t>();
  }
  e.addedBy = c.session.user;
  e.addedAt = WallClock();
  // A reason made only of spaces, tabs or line ends counts as missing.
  if (e.reason.find_first_not_of(" \t\r\n") == std::string::npos)
    return Refuse(res, 400, "reason is required");
  if (const std::string why = WatchEntryProblem(e); !why.empty()) return Refuse(res, 400, why);
  std::vector<TWatchEntry> entries{e};
  uint64_t onList = 0;
  if (!c.archive->AddWatchEntries(entries, onList)) return Failed(res, c);
  json filters = json::object();
  if (e.currency) filters["currency"] = *e.currency;
  if (e.denomination) filters["denomination"] = *e.denomination;
  if (!Record(c, c.session.user, "watchlist-add", e.pattern, JsonText(filters), e.reason,
              static_cast<int64_t>(onList)))
    return Unaudited(res);
  // Built from entries[0], the element handed to AddWatchEntries, and not from e, which that call
  // never sees.
  Answer(res, 200, json{{"entry", EntryJson(entries[0])}, {"notes", onList}});
}

void TServer::TImpl::WatchRemove(const httplib::Request& req, httplib::Response& res, TContext& c) {
  const std::string text = req.matches[1];
  // std::stoll throws when a value is out of range. The largest 64-bit value, 9223372036854775807,
  // has 19 digits, so 18 digits fit whatever they are.
  if (text.size() > 18) return Refuse(res, 404, "no such entry");
  uint64_t removed = 0;
  if (!c.archive->RemoveWatchEntries({std::stoll(text)}, removed)) return Failed(res, c);
  // Written before the 404 below, so an attempt on an id that is not on the list also leaves a
  // record, with a count of 0.
  if (!Record(c, c.session.user, "watchlist-remove", "", JsonText(json{{"id", text}}), "",
              static_cast<int64_t>(removed)))
    return Unaudited(res);
  if (removed == 0) return Refuse(res, 404, "no such entry");
  Answer(res, 200, json::object());
}

void TServer::TImpl::WatchHits(const httplib::Request&, httplib::Response& res, TContext& c) {
  json hits = json::array();
  const bool ok = c.archive->WatchHits(std::nullopt, std::nullopt, [&](const TWatchHit& h) {
    json hit = NoteJson(h.note);
    // The note's own id and match are taken out of the answer; entry then names the watch-list
    // entry that was hit.
    hit.erase("id");
    hit.erase("match");
    hit["entry"] = h.entryId;
    hit["reason"] = h.reason;
    hit["found"] = LocalTimeText(h.foundAt);
    hits.push_back(std::move(hit));
    // The answer is bounded: the callback returns true up to the 9999th hit and false once the
    // 10000th has been added.
    return hits.size() < 10000;
  });
  if (!ok) return Failed(res, c);
  Answer(res, 200, json{{"hits", hits}});
}
