/*
 * Maps each import encoding to three names: the one the page sends, the WHATWG decoder name the
 * preview uses, and the COPY encoding name. All three come from one table indexed by the
 * enumeration value, and the file also reads the encoding argument from JSON. The table's rows
 * must follow the enumeration's declaration order. kNames is derived from the table at compile
 * time, so the argument reader and its error message use the same names.
 */
#include "database/csv/encoding_frontend.hpp"

#include "args/reason.hpp"

#include <string>

namespace database::csv {
namespace {

struct EncodingRow {
  std::string_view name;
  std::string_view preview_decoder;
  std::string_view copy_name;
};

// Indexed by the enumeration's value.
constexpr std::array<EncodingRow, kEncodingCount> kEncodings = {{
    {"Utf8", "UTF-8", "UTF8"},
    {"Utf16", "UTF-16LE", "UTF16"},
    {"Latin1", "windows-1252", "LATIN1"},
    {"Cp1252", "windows-1252", "WIN1252"},
    {"Iso8859_2", "ISO-8859-2", "LATIN2"},
    {"Iso8859_5", "ISO-8859-5", "ISO_8859_5"},
    {"Iso8859_15", "ISO-8859-15", "LATIN9"},
    {"Cp1251", "windows-1251", "WIN1251"},
    {"Koi8R", "KOI8-R", "KOI8R"},
    {"ShiftJis", "Shift_JIS", "SJIS"},
    {"Gbk", "GBK", "GBK"},
    {"Big5", "Big5", "BIG5"},
    {"EucJp", "EUC-JP", "EUC_JP"},
    {"MacRoman", "macintosh", "MAC"},
}};

// Built at compile time from the table, so kNames cannot disagree with it.
constexpr std::array<std::string_view, kEncodingCount> names_of_rows() {
  std::array<std::string_view, kEncodingCount> names{};
  for (std::size_t i = 0; i < kEncodingCount; ++i) names[i] = kEncodings[i].name;
  return names;
}

constexpr std::array<std::string_view, kEncodingCount> kNames = names_of_rows();

const EncodingRow& row(EncodingFrontend encoding) {
  return kEncodings[static_cast<std::size_t>(encoding)];
}

}  // namespace

const std::array<std::string_view, kEncodingCount>& encoding_names() {
  return kNames;
}

std::string_view encoding_name(EncodingFrontend encoding) {
  return row(encoding).name;
}

// Latin1 and Cp1252 both preview through windows-1252, yet COPY reads them as LATIN1 and WIN1252.
std::string_view preview_decoder(EncodingFrontend encoding) {
  return row(encoding).preview_decoder;
}

std::string_view copy_encoding_name(EncodingFrontend encoding) {
  return row(encoding).copy_name;
}

}  // namespace database::csv

namespace args {
namespace {

using database::csv::EncodingFrontend;

EncodingFrontend by_name(const std::string& name) {
  const auto& names = database::csv::encoding_names();
  // The name must match exactly, case included. The index found is the variant: for example,
  // "Cp1252" is at index 3, which is Cp1252.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<EncodingFrontend>(i);
  // With no match, the message lists every variant in declaration order, each one in backticks.
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += "`" + std::string(names[i]) + "`";
  }
  throw ReasonError("unknown variant `" + name + "`, expected one of " + expected);
}

}  // namespace

EncodingFrontend Kind<EncodingFrontend>::read(const nlohmann::json& value) {
  if (value.is_string()) return by_name(value.get<std::string>());
  if (value.is_object()) {
    // An object such as {"Utf8": null} is accepted. An empty object, or one with two keys, is
    // refused before any name is looked up.
    if (value.size() != 1) fail_invalid_value(value, "map with a single key");
    const auto only = value.begin();
    const EncodingFrontend encoding = by_name(only.key());
    // Every variant carries no data, so the one value must be null.
    if (!only.value().is_null()) fail_invalid_type(only.value(), "unit variant");
    return encoding;
  }
  // Numbers, arrays, booleans and null are all refused here.
  fail_invalid_type(value, "string or map");
}

}  // namespace args
