// An archive kept by a quorlin-server: the window signs in with an account
// and searches through the server's JSON API, giving a reason for every
// search. The session is the server's cookie, held in memory for the run;
// nothing of the account is ever written down.
//
// The calls wait for their answers in an event loop of their own, so the
// window keeps painting while a search pages through the notes; the pictures
// come one by one, as the list shows them.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <vector>

#include "Archive.h"

class QNetworkAccessManager;
class QNetworkReply;

// True when an archive setting names a service (http:// or https://)
// rather than a file or a PostgreSQL database.
bool IsServiceUrl(const QString& archive);

// The body of /api/find for `query` with `reason`, from `offset`, at most
// `limit` notes (JSON: the reason stays out of every URL and log): times as
// the sorters' wall-clock text, results by their names (genuine, suspect,
// damaged, old, other), 近似 as tolerant.
QByteArray ServiceFindBody(const TFindQuery& query, const QString& reason, uint64_t offset,
                           uint64_t limit);

// One page of /api/find's answer: `total` the notes the search finds in all,
// the page's notes appended to `notes`, each with its id at the service
// (opaque text; a number is taken as its digits). False with `error` set
// when the body is not such an answer.
bool ParseFindPage(const QByteArray& body, uint64_t& total, std::vector<TFoundNote>& notes,
                   QString& error);

class TArchiveService : public QObject {
  Q_OBJECT

 public:
  enum class TStatus {
    Ok,
    SignIn,  // the server wants an account: none yet, or the session expired
    Failed,  // said in the error
    Stopped, // the caller stopped it
  };

  // The service at `base` (http(s)://host:port, a path after it kept).
  explicit TArchiveService(const QUrl& base, QObject* parent = nullptr);
  ~TArchiveService() override;

  const QUrl& Base() const { return base_; }
  // Signed in, as far as this side knows: the server may have ended the
  // session since (a search then says SignIn).
  bool SignedIn() const { return signedIn_; }
  const QString& User() const { return user_; }

  // POST /api/login. A wrong name or password, a locked account and a
  // server out of reach each fail with their own words in `error`.
  TStatus SignIn(const QString& user, const QString& password, QString& error);

  // Every note /api/find gives for `query` and `reason`, page after page of
  // kPageSize, at most `most`; `truncated` when there were more. `progress`
  // is told the notes had and the total after each page; false from it stops
  // the search (Stopped).
  TStatus Find(const TFindQuery& query, const QString& reason, size_t most,
               const std::function<bool(uint64_t done, uint64_t total)>& progress,
               std::vector<TFoundNote>& found, bool& truncated, QString& error);

  // Asks for the picture of note `id` (/api/notes/ID/picture), once: the
  // answer comes as PictureArrived, a null image for a note without one. A
  // picture already asked for is not asked again.
  void RequestPicture(const QString& id);

  // The most notes a page of /api/find holds.
  static constexpr uint64_t kPageSize = 1000;

 signals:
  void PictureArrived(const QString& id, const QImage& picture);

 private:
  // Waits for `reply` to finish; its status code, 0 when no answer came.
  int Wait(QNetworkReply* reply);
  QUrl Route(const QString& path) const;
  // The words for an answer that is not 200: the server's own `error` when
  // it gave one.
  static QString AnswerError(QNetworkReply* reply, int status, const QByteArray& body);

  QUrl base_;
  QNetworkAccessManager* network_;
  bool signedIn_ = false;
  QString user_;
  QByteArray csrf_;
  QSet<QString> pictures_;  // asked for
};
