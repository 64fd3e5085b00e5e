#pragma once

#include "args/kinds.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace database::csv {

// The file encodings that the import page offers, in the page's order.
enum class EncodingFrontend {
  Utf8,
  Utf16,
  Latin1,
  Cp1252,
  Iso8859_2,
  Iso8859_5,
  Iso8859_15,
  Cp1251,
  Koi8R,
  ShiftJis,
  Gbk,
  Big5,
  EucJp,
  MacRoman,
};

inline constexpr std::size_t kEncodingCount = 14;

// The names by which the pages send each variant, in declaration order.
const std::array<std::string_view, kEncodingCount>& encoding_names();

std::string_view encoding_name(EncodingFrontend encoding);

// The name of the encoding, as the WHATWG Encoding Standard spells it, whose decoder the preview
// uses for a file without a byte-order mark.
std::string_view preview_decoder(EncodingFrontend encoding);

// The text the import writes into the ENCODING option of its COPY statement.
std::string_view copy_encoding_name(EncodingFrontend encoding);

}  // namespace database::csv

namespace args {

// A variant name as a string, or an object whose one key is the name and whose value is null.
// An unknown name is refused with "unknown variant `X`, expected one of `Utf8`, ...".
template <>
struct Kind<database::csv::EncodingFrontend> {
  static database::csv::EncodingFrontend read(const nlohmann::json& value);
};

}  // namespace args
