// libxlsxwriter, loaded when a workbook is first written. Linking it would
// load it, minizip and libcrypto (twenty thousand relocations) into every
// run of quorlin-cli and of the window, and that start-up cost is most of an
// archive search by serial. Its header still gives the types and constants.
#pragma once

#include <xlsxwriter.h>

#include <string>

struct TLibxlsxwriter {
#define QUORLIN_XLSXWRITER_FUNCTIONS(X)                                                        \
  X(format_set_bold) X(format_set_num_format) X(lxw_strerror) X(workbook_add_format)           \
  X(workbook_add_worksheet) X(workbook_close) X(workbook_new) X(workbook_new_opt)              \
  X(worksheet_autofilter) X(worksheet_freeze_panes) X(worksheet_insert_image_buffer_opt)       \
  X(worksheet_set_column) X(worksheet_set_default_row) X(worksheet_write_datetime)             \
  X(worksheet_write_number) X(worksheet_write_string)
#define QUORLIN_XLSXWRITER_MEMBER(name) decltype(&::name) name = nullptr;
  QUORLIN_XLSXWRITER_FUNCTIONS(QUORLIN_XLSXWRITER_MEMBER)
#undef QUORLIN_XLSXWRITER_MEMBER
};

// The loaded library, the one whose header this is built with; null with
// `error` saying why it is not there.
const TLibxlsxwriter* LoadLibxlsxwriter(std::string& error);
