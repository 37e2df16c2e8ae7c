// The find bar's 档案查询 through an archive service: with an archive setting
// of http://host:port the window asks for the account on the first search of
// its run and for a reason on every one, pages through /api/find to fill the
// list, asks for the pictures the list shows, asks for the account again once
// when the session has ended, and says every failure rather than showing an
// empty list. The service here is a small one of the test's own, on a
// loopback port, keeping every request it was sent.
#include <httplib.h>

#include <QBuffer>
#include <QDirIterator>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <mutex>
#include <set>
#include <thread>

#include "ArchiveSearch.h"
#include "ArchiveService.h"
#ifdef QUORLIN_WITH_SERVER
#include <atomic>

#include "Credentials.h"
#include "Importer.h"
#include "Server.h"
#endif
#include "FindBar.h"
#include "CellPaint.h"
#include "SerialPicture.h"
#include "Settings.h"
#include "Timestamps.h"
#include "WindowTest.h"

using namespace window_test;

namespace {

// A note the service holds.
struct TServiceNote {
  QString id;  // opaque to the window
  QString serial;
  QString time;
  QString match;  // as a tolerant search names it; empty otherwise
};

// The service: accounts, sessions by cookie, notes served a page at a time
// in the order they are kept, pictures by note id. What it answers can be
// set to fail.
class TFakeService {
 public:
  TFakeService() {
    server_.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
      logins << body.value("user").toString() + ":" + body.value("password").toString();
      if (loginStatus != 200) return Error(res, loginStatus, "refused");
      if (body.value("user").toString() != user || body.value("password").toString() != password)
        return Error(res, 401, "wrong user or password");
      const std::string session = "s" + std::to_string(++sessionCount_);
      sessions_.insert(session);
      res.set_header("Set-Cookie", "session=" + session + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_content(R"({"csrf":"token-)" + session + R"("})", "application/json");
    });
    // A search as the real service takes it: a JSON body (the reason never in
    // the URL), with the session's CSRF token.
    server_.Post("/api/find", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (!SignedIn(req)) return Error(res, 401, "no session");
      if (!req.params.empty()) return Error(res, 400, "parameters in the URL");
      if (req.get_header_value("X-CSRF-Token") != CsrfOf(req)) return Error(res, 403, "no token");
      if (req.get_header_value("Content-Type") != "application/json")
        return Error(res, 400, "not JSON");
      std::map<QString, QString> parameters;
      const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
      for (auto it = body.begin(); it != body.end(); ++it)
        parameters[it.key()] = it->isBool()     ? QString(it->toBool() ? "1" : "0")
                               : it->isDouble() ? QString::number(it->toInteger())
                                                : it->toString();
      finds.push_back(parameters);
      if (findStatus != 200) return Error(res, findStatus, "the archive is closed");
      if (!findBody.isEmpty()) return res.set_content(findBody.toStdString(), "application/json");
      const qint64 offset = parameters["offset"].toLongLong();
      const qint64 limit = parameters.count("limit") ? parameters["limit"].toLongLong() : 100;
      if (limit < 1 || limit > 1000) return Error(res, 400, "limit out of range");
      QJsonArray page;
      for (qint64 i = offset; i < std::min<qint64>(offset + limit, qint64(notes.size())); ++i) {
        const TServiceNote& n = notes[size_t(i)];
        QJsonObject note{{"id", n.id},          {"file", "/srv/sorter/day.fsn"},
                         {"row", i + 1},        {"serial", n.serial},
                         {"value", 100},        {"currency", "CNY"},
                         {"edition", "2015"},   {"time", n.time},
                         {"result", "真币"},    {"machine", "M-7"}};
        if (!n.match.isEmpty()) note["match"] = n.match;
        page.append(note);
      }
      const QJsonObject answer{{"total", qint64(notes.size())}, {"notes", page}};
      res.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(),
                      "application/json");
    });
    server_.Get(R"(/api/notes/([^/]+)/picture)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex_);
                  if (!SignedIn(req)) return Error(res, 401, "no session");
                  // The path as it came, its escapes undone.
                  const QString id = QUrl::fromPercentEncoding(
                      QByteArray::fromStdString(req.matches[1]));
                  pictureIds << id;
                  const auto it = pictures.find(id);
                  if (it == pictures.end()) return Error(res, 404, "no picture");
                  res.set_content(it->second.toStdString(), "image/png");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a request made before the thread runs
    // waits for it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TFakeService() {
    // A stop before the server runs would be missed.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  QString Address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  // Every session ends, as when the server restarts or they time out.
  void EndSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }
  // Read once the window is done with the service.
  QStringList logins;
  std::vector<std::map<QString, QString>> finds;
  QStringList pictureIds;

  // What it holds and answers.
  QString user = "clerk", password = "s3cret";
  std::vector<TServiceNote> notes;
  std::map<QString, QByteArray> pictures;  // PNG bytes, by note id
  int loginStatus = 200, findStatus = 200;
  QByteArray findBody;  // the answer to every search, when set

 private:
  bool SignedIn(const httplib::Request& req) const { return !CsrfOf(req).empty(); }
  // The CSRF token of the request's session; empty without one.
  std::string CsrfOf(const httplib::Request& req) const {
    const std::string cookie = req.get_header_value("Cookie");
    for (const std::string& s : sessions_)
      if (cookie.find("session=" + s) != std::string::npos) return "token-" + s;
    return {};
  }
  static void Error(httplib::Response& res, int status, const char* text) {
    res.status = status;
    res.set_content(std::string(R"({"error":")") + text + "\"}", "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::set<std::string> sessions_;
  int sessionCount_ = 0;
};

std::vector<TServiceNote> Notes(int count) {
  std::vector<TServiceNote> notes;
  for (int i = 0; i < count; ++i)
    notes.push_back({QStringLiteral("n%1").arg(1000 + i), QStringLiteral("SV%1").arg(i, 8, 10, QLatin1Char('0')),
                     QStringLiteral("2024-03-15 08:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')),
                     {}});
  return notes;
}

// How the test answers the query dialog: what it types, and whether it
// presses 查询 (which does nothing while a field it needs is empty).
struct TAnswer {
  QString user, password, reason;
  bool press = true;
};

// What the test saw of each query dialog.
struct TAsked {
  bool account = false;  // 用户名 and 密码 shown
  bool expired = false;  // the line saying the session ended
  bool okEnabled = false;
  QString user, reason;  // filled in when it opened
  QString where;         // the line naming the service, when the dialog lays one out
};

// A picture as the server sends one: grey, a black bar `width` wide and 16
// high on white.
QImage Picture(int width) {
  QImage image(384, 32, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  for (int y = 8; y < 24; ++y)
    for (int x = 20; x < 20 + width; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
  return image;
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

class ArchiveServiceWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TWindowFixture fx_;

  // Answers the query dialogs in turn with `answers` (the last one again
  // when they run out), recording each in `asked`.
  static void Answer(TFakeUi& ui, const QList<TAnswer>& answers, QList<TAsked>& asked) {
    ui.onDialog = [answers, &asked](QDialog& dialog) {
      auto* query = qobject_cast<TServiceQueryDialog*>(&dialog);
      QVERIFY(query);
      TAsked seen;
      seen.account = query->AsksAccount() && !query->UserEdit->isHidden() &&
                     !query->PasswordEdit->isHidden();
      seen.expired = !query->NoteLabel->isHidden();
      seen.user = query->UserEdit->text();
      seen.reason = query->ReasonEdit->text();
      for (int i = 0; i < query->layout()->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(query->layout()->itemAt(i)->widget()))
          if (label->text().startsWith(QStringLiteral("档案服务："))) seen.where = label->text();
      const TAnswer& a = answers[std::min<qsizetype>(asked.size(), answers.size() - 1)];
      if (query->AsksAccount()) {
        query->UserEdit->setText(a.user);
        query->PasswordEdit->setText(a.password);
      }
      query->ReasonEdit->setText(a.reason);
      QPushButton* ok = query->Buttons->button(QDialogButtonBox::Ok);
      seen.okEnabled = ok->isEnabled();
      asked << seen;
      if (a.press) ok->click();
    };
  }

  static TArchiveHitsDialog* ShownList(const TFakeUi& ui) {
    return ui.shownDialogs.isEmpty() ? nullptr
                                     : qobject_cast<TArchiveHitsDialog*>(ui.shownDialogs.last());
  }

  static void Search(TMainForm& form, const QString& pattern) {
    form.OpenFindBar();
    form.FindBar->SerialEdit->setText(pattern);
    QTest::mouseClick(form.FindBar->ArchiveButton, Qt::LeftButton);
  }

  static QStringList Serials(const TArchiveHitsDialog& list) {
    QStringList serials;
    for (int r = 0; r < list.Table->model()->rowCount(); ++r)
      serials << list.Table->model()->index(r, 2).data().toString();
    return serials;
  }

 private slots:
  // The zone is the run's own (UTC, and Europe/Berlin in the zone twin).
  void initTestCase() {
    CapFilesAndSettings(dir_.path());
    SetTimestampTrace(nullptr);
  }

  void init() {
    ClearStores();
    TSettings().SetArchivePath(QString());
  }

  // The account is asked for on the first search only, the reason on every
  // one; each search sends its own reason with the session the sign-in
  // gave, and the list shows the service's notes in its order.
  void AsksForTheAccountOncePerRunAndAReasonEachTime() {
    TFakeService service;
    service.notes = Notes(3);
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui,
           {{"clerk", "s3cret", QStringLiteral("客户张三，案件 A-17")},
            {"", "", QStringLiteral("客户李四")}},
           asked);
    auto form = fx_.Form(ui);
    Search(*form, "SV*");
    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join('\n')));
    TArchiveHitsDialog* list = ShownList(ui);
    QVERIFY(list);
    QCOMPARE(Serials(*list), QStringList({"SV00000000", "SV00000001", "SV00000002"}));
    QCOMPARE(list->Table->model()->index(1, 1).data().toString(), QStringLiteral("2"));
    QCOMPARE(list->Table->model()->index(1, 0).data().toString(),
             QStringLiteral("/srv/sorter/day.fsn"));
    QCOMPARE(list->SummaryLabel->text(), QStringLiteral("找到 3 张"));

    Search(*form, "SV00000001");
    QCOMPARE(ShownList(ui), list);
    QCOMPARE(ui.errors, QStringList());
    QCOMPARE(asked.size(), 2);
    QVERIFY(asked[0].account);
    QVERIFY(!asked[1].account);
    QVERIFY(!asked[0].expired && !asked[1].expired);
    QCOMPARE(asked[0].where, QStringLiteral("档案服务：") + service.Address());
    // The reason given last comes back as the next one's first text.
    QCOMPARE(asked[1].reason, QStringLiteral("客户张三，案件 A-17"));
    QCOMPARE(service.logins, QStringList{"clerk:s3cret"});
    QCOMPARE(service.finds.size(), size_t(2));
    QCOMPARE(service.finds[0]["reason"], QStringLiteral("客户张三，案件 A-17"));
    QCOMPARE(service.finds[0]["pattern"], QStringLiteral("SV*"));
    QCOMPARE(service.finds[1]["reason"], QStringLiteral("客户李四"));
    QCOMPARE(service.finds[1]["pattern"], QStringLiteral("SV00000001"));
    // Nothing of the account is written to the settings.
    QDirIterator files(dir_.path() + "/settings", QDir::Files, QDirIterator::Subdirectories);
    int settingsFiles = 0;
    while (files.hasNext()) {
      QFile file(files.next());
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      QVERIFY2(!bytes.contains("s3cret") && !bytes.contains("session="),
               qPrintable(file.fileName()));
      ++settingsFiles;
    }
    QVERIFY(settingsFiles > 0);
  }

  // 查询 stays disabled without a reason (or without the account when it is
  // asked), and a dialog left so, or cancelled, asks the service nothing.
  void AReasonIsRequired_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("press");    // 查询 pressed, or the dialog cancelled
    QTest::addColumn<bool>("enabled");  // 查询 can be pressed
    QTest::newRow("no reason") << "clerk" << "s3cret" << "" << true << false;
    QTest::newRow("a reason of spaces") << "clerk" << "s3cret" << "   " << true << false;
    QTest::newRow("no password") << "clerk" << "" << "case 9" << true << false;
    QTest::newRow("no user") << "" << "s3cret" << "case 9" << true << false;
    QTest::newRow("cancelled") << "clerk" << "s3cret" << "case 9" << false << true;
  }
  void AReasonIsRequired() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    QFETCH(bool, press);
    QFETCH(bool, enabled);
    TFakeService service;
    service.notes = Notes(2);
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui, {{user, password, reason, press}}, asked);
    auto form = fx_.Form(ui);
    Search(*form, "SV*");
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].okEnabled, enabled);
    QVERIFY(service.logins.isEmpty());
    QVERIFY(service.finds.empty());
    QCOMPARE(ui.shownDialogs.size(), 0);
    QCOMPARE(ui.errors, QStringList());
  }

  // Patterns and reasons reach the service as they were typed, whatever
  // characters a query string gives a meaning to.
  void PatternsAndReasonsArriveAsTyped_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("reason");
    QTest::newRow("plain") << "AB12*" << "case 1";
    QTest::newRow("query characters") << "A?B*" << "a+b&c=d;e#f";
    QTest::newRow("escapes") << "%41*" << "100% sure %2B";
    QTest::newRow("quotes and markup") << "X'Y*" << "' OR 1=1 -- <b>\"x\"</b>";
    QTest::newRow("Chinese") << "ZZ*" << QStringLiteral("客户王五 （柜台 3）");
  }
  void PatternsAndReasonsArriveAsTyped() {
    QFETCH(QString, pattern);
    QFETCH(QString, reason);
    TFakeService service;
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui, {{"clerk", "s3cret", reason}}, asked);
    auto form = fx_.Form(ui);
    Search(*form, pattern);
    QCOMPARE(ui.errors, QStringList());
    QCOMPARE(service.finds.size(), size_t(1));
    QCOMPARE(service.finds[0]["reason"], reason);
    QCOMPARE(service.finds[0]["pattern"],
             QString::fromStdString(ArchiveQueryOf(*form->FindBar).pattern.text));
    QVERIFY(ShownList(ui));
  }

  // More notes than a page holds are paged in, a thousand at a time, and
  // the list holds them all in the service's order.
  void PagesThroughMoreThanAPage() {
    TFakeService service;
    service.notes = Notes(2345);
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui, {{"clerk", "s3cret", "audit 2"}}, asked);
    auto form = fx_.Form(ui);
    Search(*form, "SV*");
    QCOMPARE(ui.errors, QStringList());
    TArchiveHitsDialog* list = ShownList(ui);
    QVERIFY(list);
    QStringList offsets;
    for (auto& find : service.finds) {
      offsets << find["offset"];
      QVERIFY(find["limit"].toInt() <= 1000);
      QCOMPARE(find["reason"], QStringLiteral("audit 2"));
    }
    QCOMPARE(offsets, QStringList({"0", "1000", "2000"}));
    QCOMPARE(list->Hits().size(), size_t(2345));
    for (size_t i = 0; i < list->Hits().size(); ++i) {
      QCOMPARE(QString::fromStdString(list->Hits()[i].serial), service.notes[i].serial);
      QCOMPARE(list->Hits()[i].row, uint64_t(i + 1));
    }
    QVERIFY(list->ServicePictures().shown);
    QCOMPARE(list->Hits()[2344].id, std::string("n3344"));
    QCOMPARE(list->SummaryLabel->text(), QStringLiteral("找到 2,345 张"));
  }

  // A session that ended is asked for once more: the dialog says so, the
  // account is asked again, and the search goes through. A service that
  // still refuses after that is said, never shown as an empty list.
  void AnEndedSessionAsksForTheAccountOnceMore() {
    TFakeService service;
    service.notes = Notes(2);
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui,
           {{"clerk", "s3cret", "first"}, {"", "", "second"}, {"clerk", "s3cret", "second"}},
           asked);
    auto form = fx_.Form(ui);
    Search(*form, "SV*");
    QCOMPARE(service.finds.size(), size_t(1));
    service.EndSessions();
    Search(*form, "SV*");
    QCOMPARE(ui.errors, QStringList());
    QCOMPARE(asked.size(), 3);
    QVERIFY(!asked[1].account);
    QVERIFY(asked[2].account && asked[2].expired);
    QCOMPARE(asked[2].user, QStringLiteral("clerk"));
    QCOMPARE(asked[2].reason, QStringLiteral("second"));
    QCOMPARE(service.logins, QStringList({"clerk:s3cret", "clerk:s3cret"}));
    // The search refused is not kept by the service; the one after the
    // sign-in is.
    QCOMPARE(service.finds.size(), size_t(2));
    QCOMPARE(service.finds[1]["reason"], QStringLiteral("second"));
    QCOMPARE(ShownList(ui)->Hits().size(), size_t(2));

    // Signed in again, but every search is refused as without a session.
    service.findStatus = 401;
    ui.shownDialogs.clear();
    Search(*form, "SV*");
    QCOMPARE(asked.size(), 5);
    QVERIFY(asked[4].account && asked[4].expired);
    QCOMPARE(ui.errors.size(), 1);
    QVERIFY(ui.errors[0].startsWith(QStringLiteral("档案查询失败")));
    QCOMPARE(ui.shownDialogs.size(), 0);
  }

  // Every failure is said in a box, and no list is shown; a sign-in that
  // failed asks for the account again at the next search.
  void FailuresAreSaid_data() {
    QTest::addColumn<int>("loginStatus");
    QTest::addColumn<int>("findStatus");
    QTest::addColumn<QByteArray>("findBody");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("said");  // the start of the box's text
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("wrong password") << 200 << 200 << QByteArray() << "guess" << true
                                    << QStringLiteral("档案服务登录失败：用户名或密码不对")
                                    << false;
    QTest::newRow("locked") << 429 << 200 << QByteArray() << "s3cret" << true
                            << QStringLiteral("档案服务登录失败：登录失败次数太多") << false;
    QTest::newRow("out of reach") << 200 << 200 << QByteArray() << "s3cret" << false
                                  << QStringLiteral("档案服务登录失败：无法连接档案服务")
                                  << false;
    QTest::newRow("search refused") << 200 << 500 << QByteArray() << "s3cret" << true
                                    << QStringLiteral(
                                           "档案查询失败：档案服务答复 500：the archive is closed")
                                    << true;
    QTest::newRow("bad request") << 200 << 400 << QByteArray() << "s3cret" << true
                                 << QStringLiteral("档案查询失败：档案服务答复 400") << true;
    QTest::newRow("not JSON") << 200 << 200 << QByteArray("<html>") << "s3cret" << true
                              << QStringLiteral("档案查询失败：档案服务的答复不是 JSON")
                              << true;
    QTest::newRow("no notes") << 200 << 200 << QByteArray(R"({"total":3})") << "s3cret" << true
                              << QStringLiteral("档案查询失败：档案服务的答复缺少") << true;
    QTest::newRow("fewer notes than said")
        << 200 << 200 << QByteArray(R"({"total":3,"notes":[]})") << "s3cret" << true
        << QStringLiteral("档案查询失败：档案服务说有 3 张") << true;
  }
  void FailuresAreSaid() {
    QFETCH(int, loginStatus);
    QFETCH(int, findStatus);
    QFETCH(QByteArray, findBody);
    QFETCH(QString, password);
    QFETCH(bool, reachable);
    QFETCH(QString, said);
    QFETCH(bool, signedIn);
    TFakeService service;
    service.notes = Notes(3);
    service.loginStatus = loginStatus;
    service.findStatus = findStatus;
    service.findBody = findBody;
    QString address = service.Address();
    if (!reachable) {
      // A port nothing listens on.
      QTcpServer closed;
      QVERIFY(closed.listen(QHostAddress::LocalHost));
      address = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    }
    TSettings().SetArchivePath(address);
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui, {{"clerk", password, "case 5"}}, asked);
    auto form = fx_.Form(ui);
    Search(*form, "SV*");
    QCOMPARE(ui.errors.size(), 1);
    QVERIFY2(ui.errors[0].startsWith(said), qPrintable(ui.errors[0]));
    QCOMPARE(ui.shownDialogs.size(), 0);
    // The next search asks for the account again unless the sign-in worked.
    Search(*form, "SV*");
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1].account, !signedIn);
  }

  // The filters of the bar go with the search: times as wall-clock texts
  // (the same in every zone), the results by name, the denomination, and
  // 近似 as tolerant=1, whose notes show how they matched.
  void TheBarsFiltersGoWithTheSearch() {
    TFakeService service;
    service.notes = {{"7", "TL88001234", "2024-03-15 08:00:00", "exact"},
                     {"8", "TL8800I234", "2024-03-15 09:00:00", "confusable"},
                     {"9", "TL88001235", "2024-03-15 10:00:00", "one-off"}};
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui, {{"clerk", "s3cret", "case 8"}}, asked);
    auto form = fx_.Form(ui);
    form->OpenFindBar();
    TFindBar& bar = *form->FindBar;
    bar.SerialEdit->setText("TL88001234");
    bar.TolerantBox->setChecked(true);
    for (int i = 0; i < 5; ++i) bar.ResultBoxes[i]->setChecked(i == 0 || i == 2);
    const auto set = [](QCheckBox* box, QDateTimeEdit* edit, const QString& text) {
      box->setChecked(true);
      QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
      t.setTimeSpec(edit->timeSpec());
      edit->setDateTime(t);
    };
    set(bar.FromBox, bar.FromEdit, "2024-03-15 07:30:00");
    set(bar.ToBox, bar.ToEdit, "2024-10-27 02:30:00");
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    QCOMPARE(ui.errors, QStringList());
    QCOMPARE(service.finds.size(), size_t(1));
    auto& sent = service.finds[0];
    QCOMPARE(sent["from"], QStringLiteral("2024-03-15 07:30:00"));
    QCOMPARE(sent["to"], QStringLiteral("2024-10-27 02:30:00"));
    QCOMPARE(sent["result"], QStringLiteral("genuine,damaged"));
    QCOMPARE(sent["tolerant"], QStringLiteral("1"));
    QCOMPARE(sent["pattern"], QStringLiteral("TL88001234"));
    QVERIFY(!sent.count("denomination"));
    TArchiveHitsDialog* list = ShownList(ui);
    QVERIFY(list);
    QVERIFY(list->Tolerant());
    const int last = list->Table->model()->columnCount() - 1;
    QCOMPARE(list->Table->model()->headerData(last, Qt::Horizontal).toString(),
             QStringLiteral("匹配"));
    QStringList matches;
    for (int r = 0; r < 3; ++r) matches << list->Table->model()->index(r, last).data().toString();
    QCOMPARE(matches, QStringList({"完全", "易混", "差一位"}));

    // No result ticked: no note can pass, and the service is not asked.
    for (QCheckBox* box : bar.ResultBoxes) box->setChecked(false);
    QTest::mouseClick(bar.ArchiveButton, Qt::LeftButton);
    QCOMPARE(service.finds.size(), size_t(1));
    QCOMPARE(list->Hits().size(), size_t(0));
  }

  // The pictures are asked for as the list shows their rows, each once, and
  // drawn in the picture column; a note without one shows none.
  void PicturesComeWhenTheirRowsShow() {
    TFakeService service;
    service.notes = Notes(3);
    // An id is the service's text, whatever it holds.
    service.notes[2].id = QStringLiteral("id 2+%41?");
    service.pictures["n1000"] = Png(Picture(180));
    service.pictures["id 2+%41?"] = Png(Picture(60));
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    QList<TAsked> asked;
    Answer(ui, {{"clerk", "s3cret", "case 3"}}, asked);
    auto form = fx_.Form(ui);
    Search(*form, "SV*");
    TArchiveHitsDialog* list = ShownList(ui);
    QVERIFY(list);
    const auto& pictures = list->ServicePictures();
    QVERIFY(pictures.service);
    QSignalSpy arrived(pictures.service.data(), &TArchiveService::PictureArrived);
    list->Table->viewport()->repaint();
    while (pictures.images.size() < 3) QVERIFY(arrived.wait());
    QCoreApplication::processEvents();
    QCOMPARE(pictures.images.size(), 3);
    QVERIFY(pictures.images.value("n1001").isNull());
    QVERIFY(!pictures.images.value("id 2+%41?").isNull());
    const QImage grab = list->Table->viewport()->grab().toImage().convertToFormat(
        QImage::Format_RGB32);
    // The black pixels of a row's picture cell: the bar, whole.
    const auto inkOf = [&](int row) {
      const QRect cell = list->Table->visualRect(
          list->Table->model()->index(row, TArchiveHitsDialog::kPictureColumn));
      int black = 0;
      for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) black += grab.pixel(x, y) == qRgb(0, 0, 0);
      return black;
    };
    QCOMPARE(inkOf(0), 180 * 16);
    QCOMPARE(inkOf(1), 0);
    QCOMPARE(inkOf(2), 60 * 16);
    // Painted again: nothing more is asked.
    list->Table->viewport()->repaint();
    QCoreApplication::processEvents();
    std::sort(service.pictureIds.begin(), service.pictureIds.end());
    QCOMPARE(service.pictureIds, QStringList({"id 2+%41?", "n1000", "n1001"}));
  }

  // The watch list is read from a local archive only: with a service
  // chosen, Ctrl+L says where the service's list is, and the status bar
  // says the file is not checked, its tip why.
  void TheWatchListIsOffWithAService() {
    TFakeService service;
    TSettings().SetArchivePath(service.Address());
    TFakeUi ui;
    auto form = fx_.Loaded(ui);
    QVERIFY(!form->MarkingWatched());
    QVERIFY(form->StatusWatch->isVisibleTo(form.get()));
    QCOMPARE(form->StatusWatch->text(), QStringLiteral("名单：使用档案服务时不核对"));
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(ui.dialogs, 0);
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(ui.messages[0].contains(QStringLiteral("档案服务")));
    // The status bar's tip says the same.
    QCOMPARE(form->StatusWatch->toolTip(), ui.messages[0]);
  }

  // The service's answer read alone: numbers as numbers or digits, a note
  // without an id refused.
  void APageIsRead_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("serials");
    QTest::newRow("numbers") << QByteArray(
        R"({"total":2,"notes":[{"id":1,"row":3,"serial":"A1","value":50},)"
        R"({"id":"ff-2","row":4,"serial":"A2","value":100}]})") << true << "1:A1:3:50 ff-2:A2:4:100";
    QTest::newRow("digits") << QByteArray(
        R"({"total":"1","notes":[{"id":"9","row":"5","serial":"B","value":"20"}]})")
                            << true << "9:B:5:20";
    QTest::newRow("no id") << QByteArray(R"({"total":1,"notes":[{"row":1,"serial":"C"}]})")
                           << false << "";
    QTest::newRow("an empty id")
        << QByteArray(R"({"total":1,"notes":[{"id":"","row":1,"serial":"C"}]})") << false << "";
    QTest::newRow("a negative row")
        << QByteArray(R"({"total":1,"notes":[{"id":1,"row":-1,"serial":"C"}]})") << false << "";
    QTest::newRow("an array") << QByteArray("[]") << false << "";
  }
  void APageIsRead() {
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, serials);
    uint64_t total = 0;
    std::vector<TFoundNote> notes;
    QString error;
    QCOMPARE(ParseFindPage(body, total, notes, error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (!ok) return;
    QStringList seen;
    for (const TFoundNote& n : notes)
      seen << QStringLiteral("%1:%2:%3:%4")
                  .arg(QString::fromStdString(n.id), QString::fromStdString(n.serial))
                  .arg(n.row)
                  .arg(n.value);
    QCOMPARE(seen.join(' '), serials);
  }

#ifdef QUORLIN_WITH_SERVER
  // The window against quorlin-server itself, over an SQLite archive: the
  // list holds what a search of the archive file finds, in its order, with
  // the server's ids; the pictures come as the file's notes have them; the
  // reason is in the audit trail; a session the server ended is signed into
  // again; a wrong password, and the lock after five, are said.
  void AgainstTheServerItself() {
    QTemporaryDir scratch(dir_.path() + "/server-XXXXXX");
    const std::string db = (scratch.path() + "/notes.sqlite").toStdString();
    std::vector<TSampleNote> notes = GeneratedNotes(TVariant::Standard, 4);
    const char* serials[] = {"PQ10000001", "PQ27182818", "XX31415926", "PQ44444444"};
    for (size_t i = 0; i < notes.size(); ++i) notes[i].serial = serials[i];
    std::vector<TSampleNote> bare = GeneratedNotes(TVariant::NoPic, 1);
    bare[0].serial = "PQ55555555";
    std::string error;
    {
      auto archive = OpenArchive(db, TOpenMode::Create, error);
      QVERIFY2(archive, error.c_str());
      TImportOptions options;
      options.takeFresh = true;
      QCOMPARE(ImportFile(*archive,
                          fx_.Sample("served.fsn", TVariant::Standard, notes).toStdString(),
                          options)
                   .status,
               TImportStatus::Imported);
      QCOMPARE(ImportFile(*archive,
                          fx_.Sample("bare.fsn", TVariant::NoPic, bare).toStdString(), options)
                   .status,
               TImportStatus::Imported);
      bool added = false;
      QVERIFY2(archive->AddAccount({"clerk", "clerk", HashPassword("clerk-pass-1"), 1}, added),
               archive->Error().c_str());
      QVERIFY(added);
    }
    std::atomic<int64_t> now{1000};
    TServerOptions options;
    options.db = db;
    options.port = 0;
    options.threads = 4;
    options.sessionSeconds = 600;
    options.clock = [&now] { return now.load(); };
    TServer server(options);
    QVERIFY2(server.Start(error), error.c_str());
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
    TSettings().SetArchivePath(address);

    // What the archive file itself finds.
    TFindQuery query;
    query.pattern = CompileSerialPattern("PQ*");
    query.pictures = true;
    std::vector<TFoundNote> local;
    bool truncated = false;
    QVERIFY2(::SearchArchive(db, query, 100, local, truncated, error), error.c_str());
    QCOMPARE(local.size(), size_t(4));

    TFakeUi ui;
    QList<TAsked> asked;
    const QString reason = QStringLiteral("客户赵六 & case 'x'+1");
    Answer(ui, {{"clerk", "clerk-pass-1", reason}}, asked);
    auto form = fx_.Form(ui);
    Search(*form, "PQ*");
    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join('\n')));
    TArchiveHitsDialog* list = ShownList(ui);
    QVERIFY(list);
    QCOMPARE(list->Hits().size(), local.size());
    for (size_t i = 0; i < local.size(); ++i) {
      const TFoundNote& a = list->Hits()[i];
      const TFoundNote& b = local[i];
      QCOMPARE(a.id, b.id);
      QCOMPARE(a.path, b.path);
      QCOMPARE(a.row, b.row);
      QCOMPARE(a.serial, b.serial);
      QCOMPARE(a.value, b.value);
      QCOMPARE(a.currency, b.currency);
      QCOMPARE(a.edition, b.edition);
      QCOMPARE(a.timeText, b.timeText);
      QCOMPARE(a.resultText, b.resultText);
      QCOMPARE(a.machine, b.machine);
    }
    // The pictures: those of the notes that have one, none for the other.
    const auto& pictures = list->ServicePictures();
    QSignalSpy arrived(pictures.service.data(), &TArchiveService::PictureArrived);
    list->Table->viewport()->repaint();
    while (pictures.images.size() < 4) QVERIFY(arrived.wait());
    for (const TFoundNote& n : local) {
      const QImage picture = pictures.images.value(QString::fromStdString(n.id));
      QCOMPARE(picture.isNull(), n.serial == "PQ55555555");
      QCOMPARE(picture.isNull(), n.picture.empty());
      // The very picture the grid draws of the note.
      if (!picture.isNull())
        QCOMPARE(picture,
                 SerialPictureImage(PictureOfBytes(static_cast<TVariant>(n.variant), n.picture)));
    }

    // The session ends while the window is idle; the next search signs in
    // again.
    now += 601;
    Search(*form, "PQ44444444");
    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join('\n')));
    QCOMPARE(asked.size(), 3);
    QVERIFY(asked[2].account && asked[2].expired);
    QCOMPARE(list->Hits().size(), size_t(1));

    // A run whose account is wrong, five times and then once more.
    TFakeUi wrong;
    QList<TAsked> wrongAsked;
    Answer(wrong, {{"clerk", "not-the-password", "case 4"}}, wrongAsked);
    auto other = fx_.Form(wrong);
    for (int i = 0; i < 6; ++i) Search(*other, "PQ*");
    QCOMPARE(wrong.errors.size(), 6);
    QCOMPARE(wrong.errors[0], QStringLiteral("档案服务登录失败：用户名或密码不对"));
    QVERIFY2(wrong.errors[5].startsWith(QStringLiteral("档案服务登录失败：登录失败次数太多")),
             qPrintable(wrong.errors[5]));
    QCOMPARE(wrong.shownDialogs.size(), 0);
    server.Stop();

    // Every search is in the audit trail with its reason.
    auto archive = OpenArchive(db, TOpenMode::Existing, error);
    QVERIFY2(archive, error.c_str());
    QStringList searches;
    QVERIFY(archive->Audit({}, [&](const TAuditEntry& e) {
      if (e.action == "search")
        searches << QString::fromStdString(e.user + "|" + e.pattern + "|" + e.reason);
      return true;
    }));
    QCOMPARE(searches, QStringList({"clerk|PQ*|" + reason, "clerk|PQ44444444|" + reason}));
  }
#endif

  void ServiceAddressesAreTold_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("service");
    QTest::newRow("http") << "http://127.0.0.1:8480" << true;
    QTest::newRow("https, upper case") << "HTTPS://archive.bank:443" << true;
    QTest::newRow("file") << "/home/clerk/notes.sqlite" << false;
    QTest::newRow("file named http") << "httpnotes.sqlite" << false;
    QTest::newRow("PostgreSQL") << "postgresql://db/notes" << false;
  }
  void ServiceAddressesAreTold() {
    QFETCH(QString, setting);
    QFETCH(bool, service);
    QCOMPARE(IsServiceUrl(setting), service);
  }
};

QTEST_MAIN(ArchiveServiceWindowTest)
#include "archive_service_window_test.moc"
