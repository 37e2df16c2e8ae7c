// What a grid cell holds, as far as the grid itself needs to know: the whole
// text for its tooltip, and the room its content takes for fitting its column.
#pragma once

#include <QString>

struct TCellContent {
  QString text;   // the cell's whole text; empty for a cell without one
  int width = 0;  // pixels from the cell's left edge to the last one its content covers
};
