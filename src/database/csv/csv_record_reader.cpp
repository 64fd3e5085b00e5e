/*
 * Implements the CSV reader as a byte-at-a-time state machine. Its state, open field and open
 * record persist between calls to next, so one record may span several pieces. Before acting on a
 * byte, next counts it against the limit and counts any line end. take_record hands each finished
 * record out, and finish closes whatever is still open once the text ends.
 */
#include "database/csv/csv_record_reader.hpp"

#include <utility>

namespace database::csv {
namespace {

bool is_line_end(char byte) {
  return byte == '\n' || byte == '\r';
}

}  // namespace

void CsvRecordReader::count_line_end(char byte) {
  // CR LF is one line end; so is a lone CR or a lone LF.
  if (byte == '\n' && after_cr_) {
    after_cr_ = false;
    return;
  }
  if (is_line_end(byte)) ++line_;
  after_cr_ = byte == '\r';
}

void CsvRecordReader::fail_at_limit() const {
  throw CsvTextLimitReached(state_ == State::start_record ? line_ : open_record_line_);
}

CsvRecord CsvRecordReader::take_record() {
  record_.push_back(std::move(field_));
  field_.clear();
  // The open record's line becomes record_line only as the record is handed out, so record_line
  // describes the record last returned while the next one is being read.
  record_line_ = open_record_line_;
  state_ = State::start_record;
  return std::exchange(record_, {});
}

std::optional<CsvRecord> CsvRecordReader::next(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char byte = text[i++];
    if (++text_bytes_ > text_limit_) fail_at_limit();
    // The line is taken before count_line_end advances it, so a record begins on the line of its
    // first byte.
    const std::uint64_t line_of_byte = line_;
    count_line_end(byte);
    switch (state_) {
      case State::start_record:
        // This case also covers the LF of a CR LF that ended the previous record, so that LF opens
        // no empty record.
        if (is_line_end(byte)) break;  // an empty line is no record
        open_record_line_ = line_of_byte;
        state_ = State::start_field;
        [[fallthrough]];
      case State::start_field:
        if (byte == quote_) {
          state_ = State::in_quoted_field;
        } else if (byte == delimiter_) {
          record_.push_back(std::move(field_));
          field_.clear();
        } else if (is_line_end(byte)) {
          // text is advanced past the line end, so the next call starts at the following record.
          text.remove_prefix(i);
          return take_record();
        } else {
          field_ += byte;
          state_ = State::in_field;
        }
        break;
      case State::in_field:
        if (byte == delimiter_) {
          record_.push_back(std::move(field_));
          field_.clear();
          state_ = State::start_field;
        } else if (is_line_end(byte)) {
          text.remove_prefix(i);
          return take_record();
        } else {
          field_ += byte;
        }
        break;
      // Inside quotes, line ends go into the field as text, though count_line_end has already
      // counted them as lines.
      case State::in_quoted_field:
        if (byte == quote_)
          state_ = State::quote_in_quoted_field;
        else
          field_ += byte;
        break;
      case State::quote_in_quoted_field:
        if (byte == quote_) {
          field_ += byte;
          state_ = State::in_quoted_field;
        } else if (byte == delimiter_) {
          record_.push_back(std::move(field_));
          field_.clear();
          state_ = State::start_field;
        } else if (is_line_end(byte)) {
          text.remove_prefix(i);
          return take_record();
        } else {
          // Text after a closing quote joins the field: for example, "ab"c gives the field abc and
          // reading goes on unquoted.
          field_ += byte;
          state_ = State::in_field;
        }
        break;
    }
  }
  text.remove_prefix(i);
  return std::nullopt;
}

std::optional<CsvRecord> CsvRecordReader::finish() {
  // A last record with no line end, or with an open quote, is returned here.
  if (state_ == State::start_record) return std::nullopt;
  return take_record();
}

}  // namespace database::csv
