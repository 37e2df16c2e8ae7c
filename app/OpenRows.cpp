/*
 * Ties each way of opening a file to its variant, its display mode and its two status texts. The
 * named rows serve the buttons and radio buttons, while RecognisedRow looks a row up by variant in
 * a table with texts of its own for some variants. One variant can therefore report in different
 * words depending on how the file was opened.
 */
#include "OpenRows.h"

#include "CellText.h"
#include "Stores.h"

namespace {
// These formats are shared: kStdFail and kStdOk serve the standard, CITIC and grayscale buttons
// alike, so rewording them changes the messages of all three. Each must keep its single %d.
constexpr const char* kStdFail = "从文件中获取标准FSN内容失败，错误码：%d";
constexpr const char* kStdOk = "从文件中获取标准FSN内容成功，记录数量：%d";
constexpr const char* kNowFail = "从文件中获取中行NOW内容失败，错误码：%d";
constexpr const char* kNowOk = "从文件中获取中行NOW内容成功，记录数量：%d";
constexpr const char* kRtFail = "从文件中获取实时FSN内容失败，错误码：%d";
constexpr const char* kRtOk = "从文件中获取实时FSN内容成功，记录数量：%d";
constexpr const char* kZhFail = "从文件中获取中行FSN内容失败，错误码：%d";
constexpr const char* kZhOk = "从文件中获取中行FSN内容成功，记录数量：%d";
}  // namespace

const TOpenRow kButton1Row = {TVariant::Standard, kModeStandard, kStdFail, kStdOk};
// Same variant and mode as kRadioButton2Row; only the texts differ, NOW here and FSN there.
const TOpenRow kButton2Row = {TVariant::Zh, kModeZh, kNowFail, kNowOk};
const TOpenRow kButton5Row = {TVariant::Realtime, kModeStandard, kRtFail, kRtOk};
const TOpenRow kButton6Row = {TVariant::Zx, kModeZx, kStdFail, kStdOk};
const TOpenRow kButton8Row = {TVariant::Wrf, kModeWrf, kStdFail, kStdOk};

// A drop reports CITIC files with the Bank of China texts and grayscale files
// with the real-time texts: operators know the messages by these words.
const TOpenRow kRadioButton1Row = {TVariant::Standard, kModeStandard, kStdFail, kStdOk};
const TOpenRow kRadioButton2Row = {TVariant::Zh, kModeZh, kZhFail, kZhOk};
const TOpenRow kRadioButton3Row = {TVariant::Realtime, kModeStandard, kRtFail, kRtOk};
const TOpenRow kRadioButton4Row = {TVariant::Zx, kModeZx, kZhFail, kZhOk};
const TOpenRow kRadioButton5Row = {TVariant::Wrf, kModeWrf, kRtFail, kRtOk};

namespace {
// Recognition names the variant in the texts, where a button or a radio
// button names it in its caption.
constexpr TOpenRow kRecognisedRows[] = {
    {TVariant::Standard, kModeStandard, kStdFail, kStdOk},
    {TVariant::Realtime, kModeStandard, kRtFail, kRtOk},
    {TVariant::Zh, kModeZh, kZhFail, kZhOk},
    {TVariant::Zx, kModeZx, "从文件中获取中信银行FSN内容失败，错误码：%d",
     "从文件中获取中信银行FSN内容成功，记录数量：%d"},
    {TVariant::Wrf, kModeWrf, "从文件中获取农行灰度FSN内容失败，错误码：%d",
     "从文件中获取农行灰度FSN内容成功，记录数量：%d"},
    {TVariant::NoPic, kModeNotes, "从文件中获取无图像FSN内容失败，错误码：%d",
     "从文件中获取无图像FSN内容成功，记录数量：%d"},
    {TVariant::Fsn2018, kModeNotes, "从文件中获取2018版FSN内容失败，错误码：%d",
     "从文件中获取2018版FSN内容成功，记录数量：%d"},
    {TVariant::Fsn2018NoPic, kModeNotes, "从文件中获取2018版无图像FSN内容失败，错误码：%d",
     "从文件中获取2018版无图像FSN内容成功，记录数量：%d"},
};
}  // namespace

// A variant without a row gets the first one, standard FSN, so a new variant needs its own row
// here or it is reported as standard. The reference points into a static table and stays valid.
const TOpenRow& RecognisedRow(TVariant variant) {
  for (const TOpenRow& row : kRecognisedRows)
    if (row.variant == variant) return row;
  return kRecognisedRows[0];
}

const char* VariantCaption(TVariant variant) {
  switch (variant) {
    case TVariant::Standard: return "标准FSN";
    case TVariant::Realtime: return "实时FSN";
    case TVariant::Zh: return "中行FSN";
    case TVariant::Zx: return "中信银行FSN";
    case TVariant::Wrf: return "农行灰度FSN";
    case TVariant::NoPic: return "无图像FSN";
    case TVariant::Fsn2018: return "2018版FSN";
    case TVariant::Fsn2018NoPic: return "2018版无图像FSN";
  }
  return "";
}

// The count goes by display mode, so variants that map to the same mode give the same number.
int GlobalStoreCount(TVariant variant) {
  return ModeRecordCount(DisplayModeOf(variant), GlobalStores());
}
