// libpq, loaded when a PostgreSQL archive is first opened. Linking it would
// load it and the thirty libraries it needs (Kerberos, LDAP, TLS) into every
// run of quorlin-cli, SQLite archives included, and that start-up cost is
// most of a search by serial.
#pragma once

#include <libpq-fe.h>

#include <string>

struct TLibpq {
#define QUORLIN_LIBPQ_FUNCTIONS(X)                                                             \
  X(PQclear) X(PQconnectdb) X(PQerrorMessage) X(PQexec) X(PQexecParams) X(PQfinish)            \
  X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQntuples) X(PQputCopyData)     \
  X(PQputCopyEnd) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus)              \
  X(PQsendQueryParams) X(PQsetClientEncoding) X(PQsetNoticeProcessor) X(PQsetSingleRowMode)    \
  X(PQstatus) X(PQtransactionStatus)
#define QUORLIN_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  QUORLIN_LIBPQ_FUNCTIONS(QUORLIN_LIBPQ_MEMBER)
#undef QUORLIN_LIBPQ_MEMBER
};

// The loaded library, or null with `error` saying why it is not there.
const TLibpq* LoadLibpq(std::string& error);
