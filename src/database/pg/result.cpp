/*
 * Reads the rows of a libpq result through typed accessors. A Result and each of its Rows share
 * one ResultData, which owns the PGresult and frees it with PQclear when the last of them goes. A
 * Row's get finds the column by exact name, rejects NULL, then passes the cell's type OID and
 * bytes to the decode specialization for the asked type, which checks the OID and width before
 * reading the binary value. Only the types instantiated near the end can be asked for.
 */
#include "database/pg/result.hpp"

#include "database/pg/error.hpp"
#include "database/pg/type_oids.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace pg {
namespace detail {

// Not copyable because it owns the PGresult: a copy would clear it twice.
struct ResultData {
  ResultData(PGresult* r, std::shared_ptr<const std::vector<Oid>> oids)
      : result(r), text_oids(std::move(oids)) {}
  ResultData(const ResultData&) = delete;
  ResultData& operator=(const ResultData&) = delete;
  ~ResultData() { PQclear(result); }

  PGresult* result;
  // The extension types this connection reads as text (citext), resolved when it connected.
  std::shared_ptr<const std::vector<Oid>> text_oids;
};

}  // namespace detail

namespace {

std::string quoted(std::string_view column) {
  return "\"" + std::string(column) + "\"";
}

// Shifts each byte in from the most significant end: 0x00 0x00 0x01 0x00 as a uint32 gives 256.
// The width is checked by the caller.
template <typename Unsigned>
Unsigned read_big_endian(std::string_view bytes) {
  Unsigned value = 0;
  for (unsigned char c : bytes) value = static_cast<Unsigned>((value << 8) | c);
  return value;
}

struct Cell {
  Oid type;
  std::string_view bytes;
};

// Checks the type and the width; the error names what was asked so the cause is plain.
void require_type(const Cell& cell, Oid expected, std::size_t width, std::string_view column,
                  const char* asked) {
  // The OID must match exactly, so asking for int64 on an int4 column throws rather than widening.
  if (cell.type != expected)
    throw DecodeError("no se puede leer la columna " + quoted(column) + " (tipo OID " +
                      std::to_string(cell.type) + ") como " + asked);
  // A width of zero skips the size check, for types whose length varies.
  if (width && cell.bytes.size() != width)
    throw DecodeError("valor mal formado en la columna " + quoted(column));
}

template <typename T>
T decode(const Cell& cell, std::string_view column, bool text_like);

template <>
std::string decode<std::string>(const Cell& cell, std::string_view column, bool text_like) {
  // Only text-like columns can be read as a string; their bytes are copied unchanged.
  if (!text_like)
    throw DecodeError("no se puede leer la columna " + quoted(column) + " (tipo OID " +
                      std::to_string(cell.type) + ") como texto");
  return std::string(cell.bytes);
}

template <>
std::int64_t decode<std::int64_t>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::int8, 8, column, "int8");
  return static_cast<std::int64_t>(read_big_endian<std::uint64_t>(cell.bytes));
}

template <>
std::int32_t decode<std::int32_t>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::int4, 4, column, "int4");
  return static_cast<std::int32_t>(read_big_endian<std::uint32_t>(cell.bytes));
}

template <>
std::int16_t decode<std::int16_t>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::int2, 2, column, "int2");
  return static_cast<std::int16_t>(read_big_endian<std::uint16_t>(cell.bytes));
}

template <>
std::int8_t decode<std::int8_t>(const Cell& cell, std::string_view column, bool) {
  // "char" sends its one byte as is (an empty value for the zero byte).
  require_type(cell, oid::internal_char, 0, column, "\"char\"");
  if (cell.bytes.size() > 1) throw DecodeError("valor mal formado en la columna " + quoted(column));
  // An empty value stands for the zero byte.
  return cell.bytes.empty() ? 0 : static_cast<std::int8_t>(cell.bytes[0]);
}

template <>
double decode<double>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::float8, 8, column, "float8");
  return std::bit_cast<double>(read_big_endian<std::uint64_t>(cell.bytes));
}

template <>
float decode<float>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::float4, 4, column, "float4");
  return std::bit_cast<float>(read_big_endian<std::uint32_t>(cell.bytes));
}

template <>
bool decode<bool>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::boolean, 1, column, "bool");
  // The width check guarantees bytes[0] exists; any nonzero byte reads as true.
  return cell.bytes[0] != 0;
}

template <>
Numeric decode<Numeric>(const Cell& cell, std::string_view column, bool) {
  require_type(cell, oid::numeric, 0, column, "numeric");
  // Replaces from_binary's message with one that names the column.
  try {
    return Numeric::from_binary(cell.bytes);
  } catch (const DecodeError&) {
    throw DecodeError("valor mal formado en la columna " + quoted(column));
  }
}

}  // namespace

int Row::column_count() const {
  return PQnfields(data_->result);
}

std::string_view Row::column_name(int index) const {
  return PQfname(data_->result, index);
}

Oid Row::column_type(int index) const {
  return PQftype(data_->result, index);
}

// The first exact match wins, so among duplicate column names the leftmost is used.
std::optional<int> Row::find_column(std::string_view name) const {
  // PQfnumber folds unquoted names to lower case; the match here must be exact.
  const int count = PQnfields(data_->result);
  for (int i = 0; i < count; ++i)
    if (name == PQfname(data_->result, i)) return i;
  return std::nullopt;
}

// A fixed set of built-in text types, plus the connection's extra OIDs searched one by one.
bool Row::is_text_like(int index) const {
  const Oid type = column_type(index);
  switch (type) {
    case oid::text:
    case oid::varchar:
    case oid::bpchar:
    case oid::name:
    case oid::unknown:
      return true;
    default: {
      const auto& extra = *data_->text_oids;
      return std::find(extra.begin(), extra.end(), type) != extra.end();
    }
  }
}

bool Row::is_null(int index) const {
  return PQgetisnull(data_->result, row_, index);
}

// The view points into the PGresult and stays valid only while its ResultData lives.
std::string_view Row::bytes(int index) const {
  return {PQgetvalue(data_->result, row_, index),
          static_cast<std::size_t>(PQgetlength(data_->result, row_, index))};
}

int Row::require_column(std::string_view column) const {
  auto index = find_column(column);
  if (!index) throw DecodeError("no hay una columna " + quoted(column) + " en el resultado");
  return *index;
}

template <typename T>
T Row::get(std::string_view column) const {
  const int index = require_column(column);
  // A missing column, a NULL or a wrong type all throw DecodeError; get_optional differs only in
  // returning nullopt for NULL.
  if (is_null(index)) throw DecodeError("la columna " + quoted(column) + " es NULL");
  return decode<T>(Cell{column_type(index), bytes(index)}, column, is_text_like(index));
}

template <typename T>
std::optional<T> Row::get_optional(std::string_view column) const {
  const int index = require_column(column);
  if (is_null(index)) return std::nullopt;
  return decode<T>(Cell{column_type(index), bytes(index)}, column, is_text_like(index));
}

// Explicit instantiations of get and get_optional for each supported type; any other type has no
// definition to link against.
#define PGQ_ROW_READS(T)                          \
  template T Row::get<T>(std::string_view) const; \
  template std::optional<T> Row::get_optional<T>(std::string_view) const;
PGQ_ROW_READS(std::string)
PGQ_ROW_READS(std::int64_t)
PGQ_ROW_READS(std::int32_t)
PGQ_ROW_READS(std::int16_t)
PGQ_ROW_READS(std::int8_t)
PGQ_ROW_READS(double)
PGQ_ROW_READS(float)
PGQ_ROW_READS(bool)
PGQ_ROW_READS(Numeric)
#undef PGQ_ROW_READS

int Result::size() const {
  // A Result without data (default-constructed) reports zero rows.
  return data_ ? PQntuples(data_->result) : 0;
}

// The Row shares data_, so the PGresult outlives this Result while the Row exists.
Row Result::row(int index) const {
  return Row(data_, index);
}

std::vector<Row> Result::rows() const {
  std::vector<Row> out;
  const int count = size();
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(Row(data_, i));
  return out;
}

int Result::column_count() const {
  return data_ ? PQnfields(data_->result) : 0;
}

std::string_view Result::column_name(int index) const {
  return PQfname(data_->result, index);
}

Oid Result::column_type(int index) const {
  return PQftype(data_->result, index);
}

// PQcmdTuples returns an empty string for commands without a count; from_chars then leaves n at 0.
// For "INSERT 0 5" it returns "5", giving 5.
std::int64_t Result::affected_rows() const {
  if (!data_) return 0;
  const char* tuples = PQcmdTuples(data_->result);
  std::int64_t n = 0;
  std::from_chars(tuples, tuples + std::strlen(tuples), n);
  return n;
}

std::string_view Result::command_tag() const {
  // The view points into the PGresult; an empty Result gives "".
  return data_ ? PQcmdStatus(data_->result) : "";
}

// Takes ownership of result, which is cleared when the last Result or Row sharing it is destroyed.
Result Result::adopt(PGresult* result, std::shared_ptr<const std::vector<Oid>> text_oids) {
  Result r;
  r.data_ = std::make_shared<const detail::ResultData>(result, std::move(text_oids));
  return r;
}

}  // namespace pg
