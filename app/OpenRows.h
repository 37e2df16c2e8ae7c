// The rows of the open procedure: for each way of opening a file, the loader
// and its store, the display mode that shows the store, and the status texts.
#pragma once

#include <string>

#include "Loaders.h"

struct TOpenRow {
  TVariant variant;           // the loader, filling the program-wide store of its kind
  int displayMode;
  const char* failureFormat;  // "%d" takes the loader's status
  const char* successFormat;  // "%d" takes the store's record count
};

// Buttons.
extern const TOpenRow kButton1Row;  // standard FSN
extern const TOpenRow kButton2Row;  // Bank of China NOW (Button4 too)
extern const TOpenRow kButton5Row;  // real-time FSN
extern const TOpenRow kButton6Row;  // CITIC
extern const TOpenRow kButton8Row;  // grayscale

// Drops, by the checked radio button.
extern const TOpenRow kRadioButton1Row;  // standard FSN
extern const TOpenRow kRadioButton2Row;  // Bank of China FSN
extern const TOpenRow kRadioButton3Row;  // real-time FSN
extern const TOpenRow kRadioButton4Row;  // CITIC
extern const TOpenRow kRadioButton5Row;  // grayscale

// Opening by recognition: the row of the variant a file was recognised as.
// Its texts name that variant in the style of the rows above.
const TOpenRow& RecognisedRow(TVariant variant);
// The variant's name in the window's texts: "标准FSN", "中行FSN", ...
const char* VariantCaption(TVariant variant);

// The number of records in the program-wide store that a variant fills.
int GlobalStoreCount(TVariant variant);
