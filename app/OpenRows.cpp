#include "OpenRows.h"

#include "CellText.h"
#include "Stores.h"

namespace {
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

int GlobalStoreCount(TVariant variant) {
  return ModeRecordCount(DisplayModeOf(variant), GlobalStores());
}
