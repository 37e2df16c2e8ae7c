// What the SQLite store alone can tell about itself. Plain C++.
#pragma once

#include <string>

#include "Archive.h"

// How the SQLite archive at `path` would answer a search: SQLite's query plan
// (EXPLAIN QUERY PLAN, one step a line) for the search, then a line "sorted:"
// and the plan of the same search sorted by SQLite, which a search that finds
// many notes runs instead. Opening the archive brings it up to date, as any
// search would. False, with `error` set, when it cannot be opened.
bool ExplainSqliteFind(const std::string& path, const TFindQuery& query, std::string& plan,
                       std::string& error);
