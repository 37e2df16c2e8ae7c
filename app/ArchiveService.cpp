/*
 * Talks to an archive service over HTTP with JSON bodies: it signs in, searches page by page and
 * fetches note pictures. SignIn comes first, because it stores the CSRF token that Find sends back
 * and leaves the session cookie in the network manager's jar. Find turns a query into a request
 * body, parses each answer into found notes and repeats until the total or the caller's cap is
 * reached. Both of these block in a nested event loop, while RequestPicture returns at once and
 * reports through PictureArrived. A 401 during a search drops the signed-in state, and the caller
 * learns of it from the returned status.
 */
#include "ArchiveService.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>

#include "NoteView.h"
#include "Timestamps.h"

namespace {

// An answer slower than this is a server out of reach.
constexpr int kTransferTimeoutMs = 60000;

// Gives null for a code outside the list, such as the -1 that ArchiveQueryOf sets when no box is
// ticked. Find and ServiceFindBody both rely on that null to leave such codes out.
const char* ResultName(int result) {
  switch (static_cast<TNoteResult>(result)) {
    case TNoteResult::Genuine: return "genuine";
    case TNoteResult::Suspect: return "suspect";
    case TNoteResult::Damaged: return "damaged";
    case TNoteResult::Old: return "old";
    case TNoteResult::Other: return "other";
  }
  return nullptr;
}

// A search's bound (wall-clock seconds, WallClockSeconds) as the service reads it.
QString TimeText(int64_t seconds) { return QString::fromStdString(WallClockText(seconds)); }

// A text field, or a number's digits: a server may give either for
// 版别 and the like.
std::string TextOf(const QJsonValue& v) {
  // The number 2005 and the string "2005" both give "2005"; a missing field, null, a boolean, an
  // array or an object gives empty text.
  if (v.isString()) return v.toString().toStdString();
  if (v.isDouble()) return QString::number(v.toInteger()).toStdString();
  return {};
}

// A count: a JSON number, or its digits as a string; -1 for anything else.
qint64 NumberOf(const QJsonValue& v) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. Up to this bound a double holds every whole number exactly; 12.0 gives 12, while
    // 12.5 and -3 give -1.
    return d >= 0 && d <= 9007199254740992.0 && d == static_cast<double>(static_cast<qint64>(d))
               ? static_cast<qint64>(d)
               : -1;
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
  }
  return -1;
}

// Accepts either the key or the displayed text of a match kind.
TSerialMatch MatchOf(const QString& text) {
  for (TSerialMatch m : {TSerialMatch::Exact, TSerialMatch::Confusable, TSerialMatch::OneOff})
    if (text == QLatin1String(MatchKey(m)) || text == QString::fromUtf8(MatchText(m))) return m;
  // An absent or unknown kind counts as exact, so a note from a plain search needs no match field.
  return TSerialMatch::Exact;
}

}  // namespace

bool IsServiceUrl(const QString& archive) {
  const QString text = archive.trimmed();
  return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A filter that is not set is left out of the object rather than sent empty. Pattern, reason,
// offset and limit are sent every time.
QByteArray ServiceFindBody(const TFindQuery& query, const QString& reason, uint64_t offset,
                           uint64_t limit) {
  QJsonObject q;
  q.insert(QStringLiteral("pattern"), QString::fromStdString(query.pattern.text));
  q.insert(QStringLiteral("reason"), reason);
  if (query.from) q.insert(QStringLiteral("from"), TimeText(*query.from));
  if (query.to) q.insert(QStringLiteral("to"), TimeText(*query.to));
  if (query.denomination)
    q.insert(QStringLiteral("denomination"), QString::number(*query.denomination));
  if (query.currency) q.insert(QStringLiteral("currency"), QString::fromStdString(*query.currency));
  if (!query.results.empty()) {
    QStringList names;
    // Genuine and old ticked together become "genuine,old"; codes without a name are skipped.
    for (int r : query.results)
      if (const char* name = ResultName(r)) names << QLatin1String(name);
    q.insert(QStringLiteral("result"), names.join(','));
  }
  if (query.machine) q.insert(QStringLiteral("machine"), QString::fromStdString(*query.machine));
  if (query.tolerant) q.insert(QStringLiteral("tolerant"), true);
  // QJsonValue has no unsigned 64-bit form, hence the signed casts.
  q.insert(QStringLiteral("offset"), static_cast<qint64>(offset));
  q.insert(QStringLiteral("limit"), static_cast<qint64>(limit));
  return QJsonDocument(q).toJson(QJsonDocument::Compact);
}

// Appends to `notes` and never clears it, so Find can gather pages in one vector. On a bad item it
// returns false with the items before it already appended and `total` already set.
bool ParseFindPage(const QByteArray& body, uint64_t& total, std::vector<TFoundNote>& notes,
                   QString& error) {
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
    error = QStringLiteral("档案服务的答复不是 JSON 对象");
    return false;
  }
  const QJsonObject object = doc.object();
  const qint64 count = NumberOf(object.value(QLatin1String("total")));
  const QJsonValue list = object.value(QLatin1String("notes"));
  if (count < 0 || !list.isArray()) {
    error = QStringLiteral("档案服务的答复缺少 total 或 notes");
    return false;
  }
  total = static_cast<uint64_t>(count);
  for (const QJsonValue& item : list.toArray()) {
    const QJsonObject n = item.toObject();
    const std::string id = TextOf(n.value(QLatin1String("id")));
    const qint64 row = NumberOf(n.value(QLatin1String("row")));
    // An item that is not an object would read as an empty one. The id is what a picture is later
    // asked by, and the row is where the note is opened in its file, so neither may be missing.
    if (!item.isObject() || id.empty() || row < 0) {
      error = QStringLiteral("档案服务的答复中有一张券缺少 id 或 row");
      return false;
    }
    TFoundNote note;
    note.id = id;
    note.path = n.value(QLatin1String("file")).toString().toStdString();
    note.row = static_cast<uint64_t>(row);
    note.serial = TextOf(n.value(QLatin1String("serial")));
    const qint64 value = NumberOf(n.value(QLatin1String("value")));
    // A missing or unreadable value becomes 0 instead of failing the page.
    note.value = value < 0 ? 0 : static_cast<uint64_t>(value);
    note.currency = TextOf(n.value(QLatin1String("currency")));
    note.edition = TextOf(n.value(QLatin1String("edition")));
    note.timeText = TextOf(n.value(QLatin1String("time")));
    note.resultText = TextOf(n.value(QLatin1String("result")));
    note.machine = TextOf(n.value(QLatin1String("machine")));
    note.match = MatchOf(n.value(QLatin1String("match")).toString());
    notes.push_back(std::move(note));
  }
  return true;
}

TArchiveService::TArchiveService(const QUrl& base, QObject* parent)
    : QObject(parent), base_(base), network_(new QNetworkAccessManager(this)) {
  // The session cookie lives in the manager's own jar: in memory, for the run.
  network_->setCookieJar(new QNetworkCookieJar(network_));
  // Redirects are followed, but not from https down to http.
  network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

TArchiveService::~TArchiveService() = default;

QUrl TArchiveService::Route(const QString& path) const {
  QUrl url = base_;
  // A base path of "/archive/" with "/api/find" gives "/archive/api/find"; without the trimming
  // the slash would be doubled.
  QString prefix = url.path();
  while (prefix.endsWith('/')) prefix.chop(1);
  url.setPath(prefix + path);
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

// Blocks until the reply is finished and returns its HTTP status, or 0 when no HTTP answer came.
// The reply still belongs to the caller. Callers set a transfer timeout, which is what ends the
// wait on a silent server.
int TArchiveService::Wait(QNetworkReply* reply) {
  // A reply already finished will not signal again, and the loop would then never quit.
  if (!reply->isFinished()) {
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // User input is held back, but timers and other replies still run here, so picture answers can
    // arrive in the middle of a search.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString TArchiveService::AnswerError(QNetworkReply* reply, int status, const QByteArray& body) {
  if (status == 0)
    return QStringLiteral("无法连接档案服务：%1").arg(reply->errorString());
  // A body that is not JSON, or has no error text, yields an empty string, and the message then
  // carries the status alone.
  const QString said =
      QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toString();
  return said.isEmpty() ? QStringLiteral("档案服务答复 %1").arg(status)
                        : QStringLiteral("档案服务答复 %1：%2").arg(status).arg(said);
}

TArchiveService::TStatus TArchiveService::SignIn(const QString& user, const QString& password,
                                                 QString& error) {
  // Cleared before asking, so a failed attempt leaves no earlier session in use here.
  signedIn_ = false;
  csrf_.clear();
  QNetworkRequest request(Route(QStringLiteral("/api/login")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(kTransferTimeoutMs);
  const QByteArray body =
      QJsonDocument(QJsonObject{{QStringLiteral("user"), user},
                                {QStringLiteral("password"), password}})
          .toJson(QJsonDocument::Compact);
  QNetworkReply* reply = network_->post(request, body);
  const int status = Wait(reply);
  const QByteArray answer = reply->readAll();
  const QString reached = AnswerError(reply, status, answer);
  reply->deleteLater();
  switch (status) {
    case 200: break;
    case 401: error = QStringLiteral("用户名或密码不对"); return TStatus::Failed;
    case 429:
      error = QStringLiteral("登录失败次数太多，此帐户已暂时锁定，请稍后再试");
      return TStatus::Failed;
    default: error = reached; return TStatus::Failed;
  }
  csrf_ = QJsonDocument::fromJson(answer).object().value(QLatin1String("csrf")).toString().toUtf8();
  signedIn_ = true;
  user_ = user;
  return TStatus::Ok;
}

TArchiveService::TStatus TArchiveService::Find(
    const TFindQuery& query, const QString& reason, size_t most,
    const std::function<bool(uint64_t, uint64_t)>& progress, std::vector<TFoundNote>& found,
    bool& truncated, QString& error) {
  found.clear();
  truncated = false;
  // No result ticked: no note can pass, and nothing need be asked.
  if (!query.results.empty() &&
      std::none_of(query.results.begin(), query.results.end(),
                   [](int r) { return ResultName(r) != nullptr; }))
    return TStatus::Ok;
  uint64_t total = 0;
  for (;;) {
    const uint64_t offset = found.size();
    // Cannot wrap below zero: the loop ends once `most` is reached, and a page larger than asked
    // is refused. With `most` at 1200 and pages of, say, 500, the limits are 500, 500 and 200.
    const uint64_t limit = std::min<uint64_t>(kPageSize, most - found.size());
    QNetworkRequest request(Route(QStringLiteral("/api/find")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-CSRF-Token", csrf_);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = network_->post(request, ServiceFindBody(query, reason, offset, limit));
    const int status = Wait(reply);
    const QByteArray body = reply->readAll();
    if (status != 200) {
      error = AnswerError(reply, status, body);
      reply->deleteLater();
      if (status == 401) {
        signedIn_ = false;
        return TStatus::SignIn;
      }
      return TStatus::Failed;
    }
    reply->deleteLater();
    const size_t before = found.size();
    if (!ParseFindPage(body, total, found, error)) return TStatus::Failed;
    const size_t got = found.size() - before;
    if (got > limit) {
      error = QStringLiteral("档案服务一页给了 %1 张，多于所要的 %2 张").arg(got).arg(limit);
      return TStatus::Failed;
    }
    // Called after each parsed page, the last included; on a stop, the notes gathered so far stay
    // in `found`.
    if (progress && !progress(found.size(), total)) return TStatus::Stopped;
    // Tested before the cap, so finding exactly `most` notes out of `most` is not reported as
    // truncated.
    if (found.size() >= total) return TStatus::Ok;
    if (found.size() >= most) {
      truncated = true;
      return TStatus::Ok;
    }
    // A page that brings nothing before the total is reached would page forever.
    if (got == 0) {
      error = QStringLiteral("档案服务说有 %1 张，却只给了 %2 张").arg(total).arg(found.size());
      return TStatus::Failed;
    }
  }
}

// The set holds ids both under way and answered. The list asks from its paint code, so without it
// each repaint could send another request.
void TArchiveService::RequestPicture(const QString& id) {
  if (pictures_.contains(id)) return;
  pictures_.insert(id);
  // The id is the service's own text: whatever it holds stays one segment.
  QNetworkRequest request(Route(QStringLiteral("/api/notes/%1/picture")
                                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(id)))));
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = network_->get(request);
  // With `this` as context, the handler is dropped if the service is destroyed first.
  connect(reply, &QNetworkReply::finished, this, [this, reply, id] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage picture;
    if (status == 200) picture.loadFromData(reply->readAll(), "PNG");
    // A picture that could not be had is asked again the next time it shows,
    // except one the note does not have.
    if (status != 200 && status != 404) pictures_.remove(id);
    // Emitted whatever the outcome; the image is null when the request failed or the data did not
    // load as PNG.
    emit PictureArrived(id, picture);
  });
}
