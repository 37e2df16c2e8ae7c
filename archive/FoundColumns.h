// The columns of the notes an archive search finds, as `quorlin-cli archive
// find` writes them and the window's list of hits shows and exports them:
// 文件, then the grid's 序号, 冠字号, 面额, 币种, 版别, 点钞时间, 鉴别, 设备编码
// under the grid's captions, and 匹配 last after a tolerant search. Plain C++.
#pragma once

#include <string>
#include <vector>

#include "Archive.h"
#include "NoteView.h"

// Beside the grid's column numbers (CellText.h): the file a note is in, and
// how its serial matched.
inline constexpr int kFoundFileColumn = -1;   // 文件
inline constexpr int kFoundMatchColumn = -2;  // 匹配 (MatchText)

// The columns in order; 匹配 only for a tolerant search.
std::vector<int> FoundNoteColumns(bool tolerant);

// A column's caption (UTF-8).
std::string FoundNoteCaption(int column);

// A note's text in a column (UTF-8, but the path is the file system's
// bytes). The picture column's text is the serial it shows.
std::string FoundNoteText(const TFoundNote& note, int column);

// A note of a file read through the note view, as a search would have found
// it in the archive under `path` (no picture).
TFoundNote FoundNoteOfView(const std::string& path, const TNoteView& note);

// Notes counted twice (`quorlin-cli dups`, `archive dups`): 组, the group's
// number, then 文件, 序号, 冠字号, 面额, 币种, 点钞时间, 设备编码.
inline constexpr const char* kDupGroupCaption = "组";
std::vector<int> DupNoteColumns();
