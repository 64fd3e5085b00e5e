#pragma once

#include "database/pg/numeric.hpp"

#include <postgres_ext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_result;

namespace pg {

namespace detail {
struct ResultData;
}

// One row of a result. It shares ownership of the result it came from, so it stays valid after
// the Result (or the callback that received it) is gone.
//
// Every read finds the column by its exact name (case and blanks matter; a quoted name is not
// unquoted) and accepts only the column's own server type: an int8 column read as int4 fails,
// as does a NULL where a value is required. Failed reads throw pg::DecodeError and change
// nothing. Results always arrive in binary form (see Connection), and the reads decode that.
class Row {
 public:
  // An empty row, for containers and placeholders; reads on it are not allowed.
  Row() = default;

  int column_count() const;
  std::string_view column_name(int index) const;
  Oid column_type(int index) const;
  // The first column of that exact name, if any.
  std::optional<int> find_column(std::string_view name) const;
  // text, varchar, bpchar, name, unknown, or the citext extension type of this connection.
  bool is_text_like(int index) const;
  bool is_null(int index) const;
  // The raw binary value of a non-NULL cell.
  std::string_view bytes(int index) const;

  // T is one of: std::string (text-like types), std::int64_t (int8), std::int32_t (int4),
  // std::int16_t (int2), std::int8_t ("char"), double (float8), float (float4), bool (bool),
  // pg::Numeric (numeric). get_optional gives none for a NULL of any type, without a type test.
  template <typename T>
  T get(std::string_view column) const;
  template <typename T>
  std::optional<T> get_optional(std::string_view column) const;

  std::string text(std::string_view column) const { return get<std::string>(column); }
  std::int64_t int8(std::string_view column) const { return get<std::int64_t>(column); }
  std::int32_t int4(std::string_view column) const { return get<std::int32_t>(column); }
  std::int16_t int2(std::string_view column) const { return get<std::int16_t>(column); }
  double float8(std::string_view column) const { return get<double>(column); }
  float float4(std::string_view column) const { return get<float>(column); }
  bool boolean(std::string_view column) const { return get<bool>(column); }
  Numeric numeric(std::string_view column) const { return get<Numeric>(column); }

 private:
  friend class Result;
  Row(std::shared_ptr<const detail::ResultData> data, int row)
      : data_(std::move(data)), row_(row) {}

  int require_column(std::string_view column) const;

  std::shared_ptr<const detail::ResultData> data_;
  int row_ = 0;
};

// The complete answer of one statement: all its rows, its columns and its command tag.
class Result {
 public:
  Result() = default;

  int size() const;
  bool empty() const { return size() == 0; }
  Row row(int index) const;
  std::vector<Row> rows() const;

  int column_count() const;
  std::string_view column_name(int index) const;
  Oid column_type(int index) const;
  // Rows touched by INSERT, UPDATE, DELETE, COPY, ...; 0 when the command reports none.
  std::int64_t affected_rows() const;
  // The command tag the server sent ("SELECT 3", "INSERT 0 1", "ROLLBACK", ...).
  std::string_view command_tag() const;

  // Takes ownership of a PGresult that holds rows in binary form.
  static Result adopt(pg_result* result, std::shared_ptr<const std::vector<Oid>> text_oids);

 private:
  std::shared_ptr<const detail::ResultData> data_;
};

}  // namespace pg
