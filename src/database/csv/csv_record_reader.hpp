#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace database::csv {

using CsvRecord = std::vector<std::string>;

// Splits UTF-8 text into CSV records as it arrives, piece by piece, so the same records come out
// however the text is cut. The rules: one-byte delimiter and quote; inside a quoted field the
// quote written twice is one quote, and delimiters and line ends are text; a quote inside an
// unquoted field is text; text after a closing quote joins the field; no escape character, no
// comments, no trimming; a record ends at CR, LF or CR LF, and lines with nothing on them are
// not records. Field counts are not checked here.
class CsvRecordReader {
 public:
  CsvRecordReader(char delimiter, char quote) : delimiter_(delimiter), quote_(quote) {}

  // Consumes `text` from its front up to the end of the next complete record and returns that
  // record; returns none when `text` runs out first (the record so far is kept for the next
  // piece).
  std::optional<CsvRecord> next(std::string_view& text);

  // The text has ended: the record still open, if any (a quoted field left open ends here).
  std::optional<CsvRecord> finish();

  // The line, counted from 1, on which the record last returned began.
  std::uint64_t record_line() const { return record_line_; }

 private:
  enum class State { start_record, start_field, in_field, in_quoted_field, quote_in_quoted_field };

  void count_line_end(char byte);
  CsvRecord take_record();

  char delimiter_;
  char quote_;
  State state_ = State::start_record;
  std::string field_;
  CsvRecord record_;
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
  std::uint64_t record_line_ = 0;
  std::uint64_t open_record_line_ = 0;
};

}  // namespace database::csv
