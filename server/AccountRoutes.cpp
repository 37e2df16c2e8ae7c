// The service's accounts and its audit trail.
#include <vector>

#include "ArchiveQuery.h"
#include "Credentials.h"
#include "ServerImpl.h"

// Answers with the name, role and creation time of the accounts; the password hash is left out of
// the list.
void TServer::TImpl::Users(const httplib::Request&, httplib::Response& res, TContext& c) {
  std::vector<TAccount> accounts;
  if (!c.archive->Accounts(accounts)) return Failed(res, c);
  json list = json::array();
  for (const TAccount& a : accounts)
    list.push_back(json{{"user", a.name}, {"role", a.role}, {"created", LocalTimeText(a.createdAt)}});
  Answer(res, 200, json{{"users", list}});
}

void TServer::TImpl::UserAdd(const httplib::Request& req, httplib::Response& res, TContext& c) {
  json body;
  if (!ReadBody(req, res, body)) return;
  // The checks run before the password is hashed and the archive touched, so a refused request
  // changes nothing and leaves no entry from this handler.
  TAccount a;
  a.name = Field(body, "user");
  a.role = Field(body, "role");
  const std::string password = Field(body, "password");
  if (const std::string why = AccountNameProblem(a.name); !why.empty())
    return Refuse(res, 400, "user: " + why);
  if (RoleOf(a.role) == TRole::None) return Refuse(res, 400, "role: clerk or admin");
  if (password.size() < kMinPasswordLength)
    return Refuse(res, 400,
                  "the password needs at least " + std::to_string(kMinPasswordLength) +
                      " characters");
  a.hash = HashPassword(password);
  if (a.hash.empty()) return Refuse(res, 500, "the password cannot be hashed");
  a.createdAt = WallClock();
  bool added = false;
  // A false return means the archive failed. A name already taken leaves `added` false instead,
  // which is audited with a result of 0 before the 409 goes out.
  if (!c.archive->AddAccount(a, added)) return Failed(res, c);
  if (!Record(c, c.session.user, "user-add", a.name, JsonText(json{{"role", a.role}}), "",
              added ? 1 : 0))
    return Unaudited(res);
  if (!added) return Refuse(res, 409, "there is already an account of that name");
  Answer(res, 201, json{{"user", a.name}, {"role", a.role}});
}

void TServer::TImpl::UserRemove(const httplib::Request& req, httplib::Response& res, TContext& c) {
  const std::string name = req.matches[1];
  // Held from reading the list to the removal, so two removals cannot both pass the last-admin
  // check on the same list and together take away more than it allows.
  std::lock_guard<std::mutex> changing(accountChanges);
  std::vector<TAccount> list;
  if (!c.archive->Accounts(list)) return Failed(res, c);
  if (const std::string why = LastAdminProblem(list, name); !why.empty()) {
    // A refused removal is audited too, with the reason in its filters and a result of 0.
    if (!Record(c, c.session.user, "user-remove", name, JsonText(json{{"refused", why}}), "", 0))
      return Unaudited(res);
    return Refuse(res, 409, why);
  }
  bool removed = false;
  if (!c.archive->RemoveAccount(name, removed)) return Failed(res, c);
  // Sessions end only once the account is gone; an unknown name skips this, is audited with 0 and
  // gets the 404.
  if (removed) {
    sessions.EndAccount(name);
    AccountsChanged();
  }
  if (!Record(c, c.session.user, "user-remove", name, "{}", "", removed ? 1 : 0))
    return Unaudited(res);
  if (!removed) return Refuse(res, 404, "no such account");
  Answer(res, 200, json::object());
}

void TServer::TImpl::Audit(const httplib::Request& req, httplib::Response& res, TContext& c) {
  TAuditQuery q;
  int64_t t = 0;
  // An empty parameter counts as absent, so a form sent with blank fields filters nothing.
  if (req.has_param("from") && !req.get_param_value("from").empty()) {
    if (!ParseArchiveTime(req.get_param_value("from"), false, t))
      return Refuse(res, 400, "from: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS");
    q.from = t;
  }
  if (req.has_param("to") && !req.get_param_value("to").empty()) {
    if (!ParseArchiveTime(req.get_param_value("to"), true, t))
      return Refuse(res, 400, "to: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS");
    q.to = t;
  }
  if (req.has_param("user") && !req.get_param_value("user").empty())
    q.user = req.get_param_value("user");
  // A page of at most kMaxLimit entries, after the entry `cursor` names:
  // `next` names the page's last entry while there are more.
  const auto number = [&](const char* key, int64_t& value) {
    const std::string text = req.get_param_value(key);
    // Only digits pass, so signs and spaces are refused. Eighteen of them always fit an int64_t,
    // so stoll cannot throw.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::stoll(text);
    return true;
  };
  int64_t limit = kMaxLimit;
  // Unlike the filters above, a limit that is present but empty is refused; an absent one gives
  // the largest page.
  if (req.has_param("limit") && (!number("limit", limit) || limit < 1 || limit > kMaxLimit))
    return Refuse(res, 400, "limit: expected a whole number from 1 to 1000");
  if (req.has_param("cursor")) {
    int64_t after = 0;
    if (!number("cursor", after))
      return Refuse(res, 400, "cursor: expected the next of an earlier page");
    q.after = after;
  }
  // One entry more than the page holds, to learn whether another page follows. With a limit of 50,
  // 51 are asked for: a 51st sets `more` and is dropped, while exactly 50 leave it false and the
  // answer has no `next`.
  q.limit = static_cast<size_t>(limit) + 1;
  json entries = json::array();
  int64_t lastId = 0;
  bool more = false;
  const bool ok = c.archive->Audit(q, [&](const TAuditEntry& e) {
    if (static_cast<int64_t>(entries.size()) == limit) {
      more = true;
      return false;
    }
    // Set only for entries kept, so the next page starts at the dropped one and skips nothing.
    lastId = e.id;
    json entry{{"id", e.id},         {"time", LocalTimeText(e.time)}, {"at", e.time},
               {"user", e.user},     {"client", e.client},             {"action", e.action},
               {"pattern", e.pattern}, {"filters", e.filters},         {"reason", e.reason},
               {"results", nullptr}};
    // A negative count means the entry has none, and stays null in the answer.
    if (e.results >= 0) entry["results"] = e.results;
    entries.push_back(std::move(entry));
    return true;
  });
  if (!ok) return Failed(res, c);
  json page{{"entries", entries}};
  // Sent as text of plain digits, the form `cursor` is read back in.
  if (more) page["next"] = std::to_string(lastId);
  Answer(res, 200, page);
}
