// Sign-in, sign-out, the session, and a change of password.
#include <algorithm>
#include <vector>

#include "Credentials.h"
#include "ServerImpl.h"

namespace {

// A name as the audit trail keeps it: one longer than any account's is cut,
// with its length said.
std::string RecordedName(const std::string& name) {
  if (name.size() <= kMaxAccountName) return name;
  // The cut must not split a UTF-8 character. If the first byte to be dropped is a continuation
  // byte (10xxxxxx), the cut moves back to that character's lead byte, so the whole character is
  // dropped.
  size_t cut = kMaxAccountName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "… (" + std::to_string(name.size()) + " bytes)";
}

}  // namespace

// Both limits are asked before the archive is read or a password is hashed, so a refused try costs
// little. After that the outcome is reported to the limits, then to the audit trail, and only then
// is a session opened.
void TServer::TImpl::Login(const httplib::Request& req, httplib::Response& res, TContext& c) {
  if (req.body.size() > kMaxSignInBody) return Refuse(res, 413, "a sign-in's body is over 4 KiB");
  json body;
  if (!ReadBody(req, res, body)) return;
  const std::string user = Field(body, "user"), password = Field(body, "password");
  const std::string recorded = RecordedName(user);
  // A name longer than any account's has no account to protect: it is not
  // counted, only the address's tries are.
  const bool counted = user.size() <= kMaxAccountName;
  const int64_t now = Now();
  if (!addressTries.Begin(c.client, now)) {
    if (!Record(c, recorded, "login-locked", "", JsonText(json{{"address", c.client}}), "", -1))
      return Unaudited(res);
    return Refuse(res, 429, "too many sign-ins from this address: try again later");
  }
  if (counted && !nameTries.Begin(user, now)) {
    // The name's lock stopped this try before its password was checked, so it does not count
    // against the address.
    addressTries.GiveBack(c.client);
    if (!Record(c, recorded, "login-locked", "", "", "", -1)) return Unaudited(res);
    return Refuse(res, 429, "too many failed sign-ins: try again later");
  }
  std::vector<TAccount> list;
  if (!c.archive->Accounts(list)) return Failed(res, c);
  const auto account =
      std::find_if(list.begin(), list.end(), [&](const TAccount& a) { return a.name == user; });
  // A name without an account costs the same hashing as one with.
  const bool known = account != list.end();
  // VerifyPassword stands first in the chain: with known in front, && would skip the hashing for a
  // missing name and the answer would come back faster. An account whose role RoleOf does not
  // recognise is refused like a wrong password.
  const bool right = VerifyPassword(known ? account->hash : dummyHash, password) && known &&
                     RoleOf(account->role) != TRole::None;
  if (!right) {
    // The clock is read again because hashing takes time, and a lock should run from the failure,
    // not from the start of the request.
    if (counted && nameTries.Failed(user, Now())) Log("locked the name " + recorded);
    if (addressTries.Failed(c.client, Now())) Log("locked sign-ins from " + c.client);
    if (!Record(c, recorded, "login-failed", "", "", "", -1)) return Unaudited(res);
    return Refuse(res, 401, "wrong name or password");
  }
  nameTries.Succeeded(user, Now());
  // The address gets back only this one try, while the name's count is cleared. Clearing the
  // address too would let one valid account wipe out the failures made from there against other
  // names.
  addressTries.GiveBack(c.client);
  TSession s;
  s.user = user;
  s.role = RoleOf(account->role);
  s.hash = account->hash;
  // Recorded before the session is opened, so a sign-in that cannot be audited hands out no token.
  if (!Record(c, user, "login", "", "", "", -1)) return Unaudited(res);
  const std::string token = sessions.Open(s, Now());
  if (token.empty()) return Refuse(res, 500, "no randomness");
  // HttpOnly keeps the token from the page's scripts, which get the CSRF token in the body
  // instead. Secure is added only under TLS, since a browser would not send such a cookie back
  // over plain HTTP.
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                   "; Path=/; HttpOnly; SameSite=Strict" +
                                   (tls ? "; Secure" : ""));
  Answer(res, 200, json{{"user", s.user}, {"role", account->role}, {"csrf", s.csrf}});
}

void TServer::TImpl::Logout(const httplib::Request&, httplib::Response& res, TContext& c) {
  // Ended before the record is written, so the token stops working even if the audit trail fails.
  sessions.End(c.token);
  if (!Record(c, c.session.user, "logout", "", "", "", -1)) return Unaudited(res);
  res.set_header("Set-Cookie", std::string(kSessionCookie) +
                                   "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                                   (tls ? "; Secure" : ""));
  Answer(res, 200, json::object());
}

void TServer::TImpl::Session(const httplib::Request&, httplib::Response& res, TContext& c) {
  Answer(res, 200,
         json{{"user", c.session.user}, {"role", RoleName(c.session.role)}, {"csrf", c.session.csrf}});
}

// A wrong current password counts toward the name's lock, as a failed
// sign-in does. A change ends the account's other sessions and gives this
// one a new CSRF token, which the answer carries.
void TServer::TImpl::Password(const httplib::Request& req, httplib::Response& res, TContext& c) {
  json body;
  if (!ReadBody(req, res, body)) return;
  const std::string old = Field(body, "old"), fresh = Field(body, "new");
  if (fresh.size() < kMinPasswordLength)
    return Refuse(res, 400,
                  "the new password needs at least " + std::to_string(kMinPasswordLength) +
                      " characters");
  const std::string& user = c.session.user;
  // The same limiter as Login's, so wrong passwords given here and at sign-in add up under one
  // name.
  if (!nameTries.Begin(user, Now())) {
    if (!Record(c, user, "password-locked", "", "", "", -1)) return Unaudited(res);
    return Refuse(res, 429, "too many wrong passwords: try again later");
  }
  std::vector<TAccount> list;
  if (!c.archive->Accounts(list)) return Failed(res, c);
  const auto account =
      std::find_if(list.begin(), list.end(), [&](const TAccount& a) { return a.name == user; });
  // The account may have gone since the session was opened; testing for that first keeps
  // account->hash from being read through the end iterator.
  if (account == list.end() || !VerifyPassword(account->hash, old)) {
    if (nameTries.Failed(user, Now())) Log("locked the name " + user);
    if (!Record(c, user, "password-failed", "", "", "", -1)) return Unaudited(res);
    return Refuse(res, 403, "the old password is wrong");
  }
  nameTries.Succeeded(user, Now());
  const std::string hash = HashPassword(fresh);
  if (hash.empty()) return Refuse(res, 500, "the password cannot be hashed");
  bool changed = false;
  if (!c.archive->SetAccountHash(user, hash, changed)) return Failed(res, c);
  AccountsChanged();
  // Follows the stored hash: renewing first would end the other sessions even when the archive
  // then failed to take the change.
  const std::string csrf = sessions.Renew(c.token, hash);
  // The password has already changed by now, so it is recorded before a missing CSRF token is
  // reported as an error.
  if (!Record(c, user, "password", "", "", "", -1)) return Unaudited(res);
  if (csrf.empty()) return Refuse(res, 500, "no randomness: sign in again");
  Answer(res, 200, json{{"csrf", csrf}});
}
