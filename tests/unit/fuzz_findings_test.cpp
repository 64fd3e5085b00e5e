// The inputs on which the fuzz targets of tests/fuzz failed, fed to the same entry points: each
// must now get a clean answer. A new finding adds a row here, with the fix.

#include "database/csv/encoding_frontend.hpp"
#include "database/csv/text_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;
using database::csv::EncodingFrontend;
using database::csv::TextDecoder;

std::string decode_in(const std::vector<std::string_view>& pieces, EncodingFrontend encoding) {
  TextDecoder decoder = TextDecoder::for_file("", encoding);
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    decoder.decode(pieces[i], i + 1 == pieces.size(), text);
  return text;
}

struct DecodeCase {
  const char* label;
  EncodingFrontend encoding;
  std::vector<std::string_view> pieces;  // the last one ends the file
  std::string text;
};

// fuzz_csv: an empty view without storage (std::string_view{}) made ICU refuse the call with
// U_ILLEGAL_ARGUMENT_ERROR; an empty block must decode to nothing, first, between or last.
TEST(FuzzFindings, TheDecoderTakesEmptyViewsAnywhere) {
  const std::vector<DecodeCase> cases = {
      {"only the end", EncodingFrontend::Latin1, {std::string_view{}}, ""},
      {"empty end after text", EncodingFrontend::Utf8, {"a,b\n", std::string_view{}}, "a,b\n"},
      {"empty in between", EncodingFrontend::Utf16, {"a\0"sv, std::string_view{}, ",\0"sv}, "a,"},
      // The failing input: a cut GBK four-byte sequence, closed by an empty last block.
      {"fuzz_csv crash-3533716",
       EncodingFrontend::Gbk,
       {"a,b\n\x80,", "\x81\x30", std::string_view{}, std::string_view{}, "\x81\n",
        std::string_view{}},
       "a,b\n\xE2\x82\xAC,\xEF\xBF\xBD"
       "0\xEF\xBF\xBD\n"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    EXPECT_NO_THROW(text = decode_in(c.pieces, c.encoding));
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
