// Where the viewer writes its side files: the temporary picture of the
// picture column and the four files of the NOW analysis.
//
// A program run from its own folder (the build tree's bin/, or that folder
// copied elsewhere) has the converter library beside it and writes beside
// itself. An installed one (PREFIX/bin, the library in PREFIX/lib or in the
// system's library folder) never writes into its program folder, which may
// be shared by every user: it writes into the user's own folders.
#pragma once

#include <string>

// The folder the converter library was loaded from; empty when the loader
// cannot tell.
std::string ConverterLibraryDir();

// True when the program in `programDir` is an installed one: the converter
// library's folder `libraryDir` is another folder. False when either folder
// is unknown.
bool IsInstalledProgram(const std::string& programDir, const std::string& libraryDir);

// The folder for the NOW analysis's files: `programDir` itself, or for an
// installed program the user's $XDG_DATA_HOME/quorlin (~/.local/share/quorlin
// without it), made when missing, mode 0700. Empty when it cannot be had.
std::string NowOutputDir(const std::string& programDir, bool installed);
