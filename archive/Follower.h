// Unattended import: the files under some folders imported as they come,
// each once it has been still for a while (a sorter may still be writing
// it), until told to stop. Linux (inotify).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Archive.h"
#include "Importer.h"

struct TFollowOptions {
  // Folders, searched through as `archive import` does (subfolders too, and
  // those made later), and single files.
  std::vector<std::string> paths;
  // A file that fails is moved here, with the reason in NAME.why beside it;
  // empty: it is told once and left where it is until it changes.
  std::string quarantine;
  // How long a file must be left unchanged before it is taken.
  int stillSeconds = kFreshSeconds;
  // A file that ends inside a record (TImportResult::incomplete) may be one a
  // sorter pauses in the middle of writing: it is taken again as it grows,
  // and fails only once it has been still this long.
  int incompleteSeconds = 60;
  // How each file is read; `cancel` is the flag that ends the follower,
  // which then also watches `wakeFd` (readable once the flag is set).
  TImportOptions import;
  int wakeFd = -1;
  // Told of each file taken: its path, what became of it, and where it was
  // moved when it failed (empty when it was not).
  std::function<void(const std::string& path, const TImportResult& result,
                     const std::string& movedTo)>
      done;
  // Told what goes wrong beside the files (a folder that cannot be watched,
  // a file that cannot be moved).
  std::function<void(const std::string& message)> problem;
};

enum class TFollowEnd {
  Stopped,      // the cancel flag was set: the file in hand rolled back or finished
  StoreFailed,  // the archive failed (problem() said why): a restart takes up from here
  CannotWatch,  // a path or the quarantine folder could not be watched or made
};

// Imports what is there, then what comes, until stopped.
TFollowEnd Follow(TArchive& archive, const TFollowOptions& options);

// Where a file failed in `path` goes in the quarantine folder: its name, or,
// when that or its .why is taken, NAME-2.EXT, NAME-3.EXT and so on. Moves it
// there (a copy and a removal across file systems) and writes the reason
// beside it. False, with `error` set, when it cannot; `movedTo` is the new path.
bool MoveToQuarantine(const std::string& path, const std::string& quarantine,
                      const std::string& reason, std::string& movedTo, std::string& error);
