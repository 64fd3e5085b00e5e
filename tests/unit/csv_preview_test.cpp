#include "database/csv/file_blocks.hpp"
#include "database/csv/get_csv_first_rows.hpp"
#include "runtime/command_error.hpp"
#include "support/scratch_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using database::csv::EncodingFrontend;
using E = EncodingFrontend;
using Rows = std::vector<std::vector<std::string>>;

// The preview's value, or its error text.
struct Preview {
  std::optional<Rows> rows;
  std::string error;
};

Preview preview(const std::string& path, E encoding, const std::string& delimiter = ",",
                const std::string& quote = "\"") {
  try {
    return {database::csv::get_csv_first_rows(path, delimiter, quote, encoding), ""};
  } catch (const runtime::CommandError& e) {
    return {std::nullopt, e.what()};
  }
}

Preview preview_bytes(const std::string& bytes, E encoding, const std::string& delimiter = ",",
                      const std::string& quote = "\"") {
  testing_support::ScratchDir dir;
  return preview(dir.write("datos.csv", bytes).string(), encoding, delimiter, quote);
}

void expect_rows(const Preview& got, const Rows& want) {
  ASSERT_TRUE(got.rows) << got.error;
  EXPECT_EQ(*got.rows, want);
}

struct EncodingCase {
  const char* label;
  E encoding;
  std::string bytes;  // "h1,h2", one record, both in that encoding
  std::vector<std::string> record;
};

// Each file holds characters outside ASCII that only its own decoder reads right (for example
// 0x80 is the euro sign in windows-1252, whichever of the two variants names it; 0xA4 is the
// euro sign in ISO-8859-15 but not in windows-1252).
TEST(CsvPreview, DecodesEachOfTheFourteenEncodings) {
  const EncodingCase cases[] = {
      {"Utf8",
       E::Utf8,
       "h1,h2\012\303\261and\303\272,\346\227\245\346\234\254\350\252\236\012"s,
       {"ñandú", "日本語"}},
      {"Utf16",
       E::Utf16,
       "h\0001\000,\000h\0002\000\012\000\361\000a\000n\000d\000\372\000,\000\345e,g\236\212\012\000"s,
       {"ñandú", "日本語"}},
      {"Latin1", E::Latin1, "h1,h2\012a\361o,\200uro\012"s, {"año", "€uro"}},
      {"Cp1252", E::Cp1252, "h1,h2\012\223cita\224,\200\012"s, {"“cita”", "€"}},
      {"Iso8859_2", E::Iso8859_2, "h1,h2\012\263\363d\274,\256lu\273\012"s, {"łódź", "Žluť"}},
      {"Iso8859_5",
       E::Iso8859_5,
       "h1,h2\012\277\340\330\322\325\342,\334\330\340\012"s,
       {"Привет", "мир"}},
      {"Iso8859_15", E::Iso8859_15, "h1,h2\012\244uro,\246\270\012"s, {"€uro", "Šž"}},
      {"Cp1251",
       E::Cp1251,
       "h1,h2\012\317\360\350\342\345\362,\354\350\360\012"s,
       {"Привет", "мир"}},
      {"Koi8R", E::Koi8R, "h1,h2\012\360\322\311\327\305\324,\315\311\322\012"s, {"Привет", "мир"}},
      {"ShiftJis",
       E::ShiftJis,
       "h1,h2\012\223\372\226{\214\352,\266\300\266\305\012"s,
       {"日本語", "ｶﾀｶﾅ"}},
      {"Gbk", E::Gbk, "h1,h2\012\326\320\316\304,\272\272\327\326\012"s, {"中文", "汉字"}},
      {"Big5", E::Big5, "h1,h2\012\244\244\244\345,\301c\305\351\012"s, {"中文", "繁體"}},
      {"EucJp",
       E::EucJp,
       "h1,h2\012\306\374\313\334\270\354,\244\253\244\312\012"s,
       {"日本語", "かな"}},
      {"MacRoman", E::MacRoman, "h1,h2\012caf\216,\245\306\012"s, {"café", "•∆"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_rows(preview_bytes(c.bytes, c.encoding), Rows{{"h1", "h2"}, c.record});
  }
}

struct BytesCase {
  const char* label;
  E encoding;
  std::string bytes;
  Rows rows;
};

TEST(CsvPreview, AByteOrderMarkWinsOverTheChosenEncodingAndIsNotText) {
  const BytesCase cases[] = {
      {"UTF-8 mark, windows-1252 chosen",
       E::Latin1,
       "\357\273\277a,b\n\303\261,x\n"s,
       {{"a", "b"}, {"ñ", "x"}}},
      {"UTF-8 mark contradicts UTF-16",
       E::Utf16,
       "\357\273\277a,b\n\303\261,x\n"s,
       {{"a", "b"}, {"ñ", "x"}}},
      {"FF FE, UTF-8 chosen",
       E::Utf8,
       "\377\376x\000,\000y\000\012\0001\000,\000\361\000\012\000"s,
       {{"x", "y"}, {"1", "ñ"}}},
      {"FE FF, UTF-16 chosen reads big-endian",
       E::Utf16,
       "\376\377\000x\000,\000y\000\012\0001\000,\000\361\000\012"s,
       {{"x", "y"}, {"1", "ñ"}}},
      {"FE FF, Shift_JIS chosen", E::ShiftJis, "\376\377\000x\000,\000y\000\012"s, {{"x", "y"}}},
      // Without a mark, UTF-16 is little-endian, and a mark-like text later on is plain text.
      {"no mark, UTF-16", E::Utf16, "x\000,\000y\000\012\000"s, {{"x", "y"}}},
      {"mark after the start", E::Utf8, "a\357\273\277,b\n"s, {{"a\357\273\277", "b"}}},
      {"only a UTF-8 mark", E::Utf8, "\357\273\277"s, {{}}},
      {"only a UTF-16 mark", E::Latin1, "\377\376"s, {{}}},
      {"empty file", E::Utf8, ""s, {{}}},
      {"one byte of a mark", E::Latin1, "\357"s, {{"ï"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_rows(preview_bytes(c.bytes, c.encoding), c.rows);
  }
}

TEST(CsvPreview, MalformedBytesBecomeReplacementCharacters) {
  const std::string r = "\357\277\275";  // U+FFFD
  const BytesCase cases[] = {
      {"stray UTF-8 byte", E::Utf8, "a\377b,c\n"s, {{"a" + r + "b", "c"}}},
      {"one per maximal subpart", E::Utf8, "\300\200\355\240\200\n"s, {{r + r + r + r + r}}},
      {"UTF-8 cut at the end of the file", E::Utf8, "x,\346\227"s, {{"x", r}}},
      {"UTF-16 odd last byte", E::Utf16, "a\000,\000b"s, {{"a", r}}},
      {"UTF-16 lone surrogate", E::Utf16, "\000\330a\000,\000b\000"s, {{r + "a", "b"}}},
      // The bad lead byte is replaced and the ASCII byte after it kept, so the comma still splits.
      {"Shift_JIS lead before a comma", E::ShiftJis, "\201,b\n"s, {{r, "b"}}},
      {"GBK lone 0x80 is the euro sign", E::Gbk, "\200,b\n"s, {{"€", "b"}}},
      {"EUC-JP lead before a blank", E::EucJp, "\241 ,b\n"s, {{r + " ", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_rows(preview_bytes(c.bytes, c.encoding), c.rows);
  }
}

TEST(CsvPreview, DelimiterAndQuoteAreTestedByTheirLengthInBytes) {
  struct Case {
    std::string delimiter, quote, error;
  };
  const Case cases[] = {
      {"", "\"", "Delimitador no valido"},
      {";;", "\"", "El delimitador debe ser un solo caracter"},
      {"ñ", "\"", "El delimitador debe ser un solo caracter"},  // one character, two bytes
      {"", "", "Delimitador no valido"},                        // the delimiter is tested first
      {",", "", "Comillas no validas"},
      {",", "''", "Comillas no validas"},
      {",", "«", "Comillas no validas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delimiter + " / " + c.quote);
    const Preview got = preview_bytes("a,b\n1,2\n", E::Utf8, c.delimiter, c.quote);
    EXPECT_FALSE(got.rows);
    EXPECT_EQ(got.error, c.error);
  }
  expect_rows(preview_bytes("a;'b;c'\n1;'2'\n", E::Utf8, ";", "'"), Rows{{"a", "b;c"}, {"1", "2"}});
  expect_rows(preview_bytes("a\tb\n1\t2\n", E::Utf8, "\t"), Rows{{"a", "b"}, {"1", "2"}});
}

TEST(CsvPreview, TheFileIsReadBeforeTheDelimiterIsTested) {
  testing_support::ScratchDir dir;
  const Preview missing = preview((dir.path() / "no-existe.csv").string(), E::Utf8, "");
  EXPECT_EQ(missing.error, "Error leyendo el archivo: 'No such file or directory'");
  const Preview directory = preview(dir.path().string(), E::Utf8, "");
  EXPECT_EQ(directory.error,
            "Error leyendo el archivo: 'no es un archivo regular, es un directorio'");
}

// The preview runs on the UI thread: what is not a regular file is refused before a byte is
// read, or a FIFO would hold the window until someone writes to it and /dev/zero would never end.
TEST(CsvPreview, OnlyARegularFileIsRead) {
  testing_support::ScratchDir dir;
  const std::filesystem::path fifo = dir.path() / "tuberia.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "ceros.csv");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {dir.path().string(), "no es un archivo regular, es un directorio"},
      {fifo.string(), "no es un archivo regular, es una tubería con nombre (FIFO)"},
      {"/dev/zero", "no es un archivo regular, es un dispositivo"},
      {"/dev/null", "no es un archivo regular, es un dispositivo"},
      // The opened file is tested, not the name given.
      {(dir.path() / "ceros.csv").string(), "no es un archivo regular, es un dispositivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto running = std::async(std::launch::async, [&] { return preview(c.path, E::Utf8); });
    if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A writer that comes and goes lets a reader stuck on the FIFO see its end.
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the preview waited on " << c.path;
    }
    const Preview got = running.get();
    EXPECT_FALSE(got.rows);
    EXPECT_EQ(got.error, "Error leyendo el archivo: '" + c.error + "'");
  }
}

std::string over_the_limit(std::uint64_t line) {
  return "la vista previa supera el límite de 16 MiB de texto (línea " + std::to_string(line) + ")";
}

TEST(CsvPreview, MoreTextThanTheLimitEndsThePreview) {
  constexpr std::size_t kLimit = database::csv::kPreviewTextLimit;
  static_assert(kLimit == 16 * 1024 * 1024, "the texts below name the limit");
  // Header and record take the limit exactly.
  expect_rows(preview_bytes(std::string(kLimit - 3, 'a') + "\nb\n", E::Utf8),
              Rows{{std::string(kLimit - 3, 'a')}, {"b"}});

  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  };
  const std::string two_mib(2 * 1024 * 1024, 'x');
  std::string records_of_two_mib = "a\n";
  for (int i = 0; i < 10; ++i) records_of_two_mib += two_mib + "\n";
  const Case cases[] = {
      {"one byte more", std::string(kLimit - 2, 'a') + "\nb\n",
       "Error leyendo la fila 1: '" + over_the_limit(2) + "'"},
      {"a header line without end", std::string(kLimit + 1, 'a'),
       "Error obteniendo headers del archivo CSV: '" + over_the_limit(1) + "'"},
      {"a quote left open in the third record", "a\n1\n2\n\"" + std::string(kLimit, 'x'),
       "Error leyendo la fila 3: '" + over_the_limit(4) + "'"},
      // Between records the line reached is named.
      {"a run of blank lines", "a\n" + std::string(kLimit, '\n'),
       "Error leyendo la fila 1: '" + over_the_limit(kLimit) + "'"},
      // Each record is short; together they are not.
      {"ten records of 2 MiB", records_of_two_mib,
       "Error leyendo la fila 8: '" + over_the_limit(9) + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Preview got = preview_bytes(c.bytes, E::Utf8);
    EXPECT_FALSE(got.rows);
    EXPECT_EQ(got.error, c.error);
  }
}

// A file of 64 GiB without a line break (sparse: its zeros take no disk). Read whole it would
// take minutes and more memory than the machine has; the limit ends it after 16 MiB.
TEST(CsvPreview, AHugeFileWithoutALineBreakStopsAtTheLimit) {
  testing_support::ScratchDir dir;
  const std::filesystem::path file = dir.write("ceros.csv", "");
  std::filesystem::resize_file(file, std::uintmax_t{64} << 30);
  const Preview got = preview(file.string(), E::Utf8);
  EXPECT_FALSE(got.rows);
  EXPECT_EQ(got.error, "Error obteniendo headers del archivo CSV: '" + over_the_limit(1) + "'");
}

TEST(CsvPreview, QuotingLineEndsAndBlankLines) {
  const BytesCase cases[] = {
      {"delimiter, doubled quote and line break inside quotes",
       E::Utf8,
       "nombre,nota\n\"Pérez, Ana\",\"dijo \"\"hola\"\"\nadiós\"\n"s,
       {{"nombre", "nota"}, {"Pérez, Ana", "dijo \"hola\"\nadiós"}}},
      {"CR only", E::Utf8, "a,b\r1,2\r3,4"s, {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"CR LF", E::Utf8, "a,b\r\n1,2\r\n"s, {{"a", "b"}, {"1", "2"}}},
      {"CR inside quotes is text", E::Utf8, "a\n\"x\ry\"\n"s, {{"a"}, {"x\ry"}}},
      {"blank lines are no records", E::Utf8, "\n\na,b\n\n\r\n1,2\n\n"s, {{"a", "b"}, {"1", "2"}}},
      {"no trimming, empty fields", E::Utf8, " a , b \n,\n"s, {{" a ", " b "}, {"", ""}}},
      {"quote inside an unquoted field is text",
       E::Utf8,
       "a,b\nx\"y,\"\"\n"s,
       {{"a", "b"}, {"x\"y", ""}}},
      {"text after a closing quote joins the field",
       E::Utf8,
       "a,b\n\"x\"y,z\n"s,
       {{"a", "b"}, {"xy", "z"}}},
      {"no escape character", E::Utf8, "a,b\n\"x\\\",y\n"s, {{"a", "b"}, {"x\\", "y"}}},
      {"an open quote runs to the end of the file",
       E::Utf8,
       "a,b\n1,\"2\n3"s,
       {{"a", "b"}, {"1", "2\n3"}}},
      {"header only", E::Utf8, "a,b\n"s, {{"a", "b"}}},
      {"last record without line end", E::Utf8, "a\nz"s, {{"a"}, {"z"}}},
      {"a hash is no comment", E::Utf8, "a\n#x\n"s, {{"a"}, {"#x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_rows(preview_bytes(c.bytes, c.encoding), c.rows);
  }
}

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::to_string(i) + "," + std::to_string(i * 10) + "\n";
  return out;
}

Rows rows_of(int from, int to) {
  Rows out;
  for (int i = from; i <= to; ++i) out.push_back({std::to_string(i), std::to_string(i * 10)});
  return out;
}

TEST(CsvPreview, AShortRecordAmongTheFirstTenFailsAndAfterThemIsNeverSeen) {
  const Preview at_line_3 = preview_bytes("a,b\n1,10\nsolo\n" + lines(3, 20), E::Utf8);
  EXPECT_FALSE(at_line_3.rows);
  EXPECT_EQ(at_line_3.error,
            "Error leyendo la fila 2: 'se encontró un registro con 1 campos, pero el encabezado "
            "tiene 2 campos (línea 3)'");

  const Preview long_at_line_11 = preview_bytes("a,b\n" + lines(1, 9) + "x,y,z\n", E::Utf8);
  EXPECT_EQ(long_at_line_11.error,
            "Error leyendo la fila 10: 'se encontró un registro con 3 campos, pero el encabezado "
            "tiene 2 campos (línea 11)'");

  // Line numbers count the lines of quoted fields and blank lines too.
  const Preview counted = preview_bytes("a,b\n\"1\n\n\",2\n\n3\n", E::Utf8);
  EXPECT_EQ(counted.error,
            "Error leyendo la fila 2: 'se encontró un registro con 1 campos, pero el encabezado "
            "tiene 2 campos (línea 6)'");

  Rows header_and_ten = {{"a", "b"}};
  for (auto& row : rows_of(1, 10)) header_and_ten.push_back(row);
  expect_rows(preview_bytes("a,b\n" + lines(1, 10) + "solo\n" + lines(12, 30), E::Utf8),
              header_and_ten);
}

// A file of many blocks whose records carry multi-byte sequences that the block boundaries cut:
// the preview must read only what it needs and still give exactly the text of a whole-file read.
struct BigFileCase {
  const char* label;
  E encoding;
  std::string mark;
  std::string unit;       // a few characters in the file's encoding
  std::string unit_text;  // the same in UTF-8
  std::string comma, line_end;
  std::string (*encode_ascii)(const std::string&);
};

std::string as_is(const std::string& ascii) {
  return ascii;
}
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(CsvPreview, StreamingGivesTheWholeFileAnswerOnFilesFarLargerThanABlock) {
  const BigFileCase cases[] = {
      {"UTF-8", E::Utf8, "", "\346\227\245\360\237\230\200", "日😀", ",", "\n", as_is},
      {"UTF-16LE with mark", E::Utf8, "\377\376"s, "\345e=\330\000\336"s, "日😀", ",\000"s,
       "\n\000"s, utf16le},
      {"Shift_JIS", E::ShiftJis, "", "\223\372a", "日a", ",", "\n", as_is},
  };
  constexpr std::size_t kRecordBytes = 150 * 1000;  // ten records span about 23 blocks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Block sizes are powers of two and the units are not, so boundaries fall inside them.
    std::string file = c.mark + c.encode_ascii("n,texto\n");
    Rows want = {{"n", "texto"}};
    auto add_record = [&](int number) {
      std::string value;
      std::string value_text;
      while (value.size() < kRecordBytes) {
        value += c.unit;
        value_text += c.unit_text;
      }
      file += c.encode_ascii(std::to_string(number)) + c.comma + value + c.line_end;
      want.push_back({std::to_string(number), value_text});
    };
    for (int i = 1; i <= 10; ++i) add_record(i);
    // The eleventh record is malformed; many blocks follow it.
    std::string tail = c.encode_ascii("solo\n");
    tail += c.encode_ascii(lines(1, 100000));
    file += tail;
    ASSERT_GT(file.size(), 40 * database::csv::kReadBlockSize);
    expect_rows(preview_bytes(file, c.encoding), want);

    // The same fault as the tenth record is found at the end of that long read.
    const std::size_t tenth =
        file.find(c.line_end + c.encode_ascii("10") + c.comma) + c.line_end.size();
    ASSERT_LT(tenth, file.size());
    std::string broken = file.substr(0, tenth) + c.encode_ascii("solo\n") + tail;
    const Preview got = preview_bytes(broken, c.encoding);
    EXPECT_FALSE(got.rows);
    EXPECT_EQ(got.error.substr(0, 25), "Error leyendo la fila 10:");
  }
}

}  // namespace
