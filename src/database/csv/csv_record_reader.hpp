#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace database::csv {

using CsvRecord = std::vector<std::string>;

// A reader given a limit has consumed that many bytes of text and was asked for more. line() is
// where the record being read began (or, between records, the line reached).
class CsvTextLimitReached : public std::runtime_error {
 public:
  explicit CsvTextLimitReached(std::uint64_t line)
      : std::runtime_error("límite de texto alcanzado"), line_(line) {}
  std::uint64_t line() const { return line_; }

 private:
  std::uint64_t line_;
};

// Splits UTF-8 text into CSV records as it arrives, piece by piece, so the same records come out
// however the text is cut. The rules: one-byte delimiter and quote; inside a quoted field the
// quote written twice is one quote, and delimiters and line ends are text; a quote inside an
// unquoted field is text; text after a closing quote joins the field; no escape character, no
// comments, no trimming; a record ends at CR, LF or CR LF, and lines with nothing on them are
// not records. Field counts are not checked here.
class CsvRecordReader {
 public:
  // With a `text_limit`, the reader consumes at most that many bytes of text in all (line ends
  // and blank lines included) and throws CsvTextLimitReached at the next one, so that no input,
  // however it is made (an endless line, an unclosed quote, a run of empty lines), makes it hold
  // or scan more.
  CsvRecordReader(char delimiter, char quote,
                  std::uint64_t text_limit = std::numeric_limits<std::uint64_t>::max())
      : delimiter_(delimiter), quote_(quote), text_limit_(text_limit) {}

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
  [[noreturn]] void fail_at_limit() const;
  CsvRecord take_record();

  char delimiter_;
  char quote_;
  std::uint64_t text_limit_;
  std::uint64_t text_bytes_ = 0;
  State state_ = State::start_record;
  std::string field_;
  CsvRecord record_;
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
  std::uint64_t record_line_ = 0;
  std::uint64_t open_record_line_ = 0;
};

}  // namespace database::csv
