/*
 * Checks how args::Reader reads the CSV argument kinds. EncodingFrontend is read from a variant
 * name or from a single-key object whose value is null. Header is read from an object with name
 * and datatype, or from a two-element array. Every other form is refused with an exact text. The
 * last test sends `get_csv_first_rows` through lib::dispatch_command and checks that it answers
 * once, on the calling thread, before dispatch returns. It also checks that argument errors are
 * reported in reading order, before the file's options are tested.
 */
#include "args/reader.hpp"
#include "database/csv/encoding_frontend.hpp"
#include "database/csv/header.hpp"
#include "lib/lib.hpp"
#include "support/no_events.hpp"
#include "support/recording_reply.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using database::csv::EncodingFrontend;
using database::csv::Header;
using nlohmann::json;

// Generic form of the refusal helper: any key and kind, always under the `table_from_file`
// command, which therefore appears in every frame it produces.
template <typename T>
std::optional<std::string> refusal(const char* key, const json& value) {
  args::Reader reader(json{{key, value}}, "table_from_file");
  try {
    reader.read<T>(key);
    return std::nullopt;
  } catch (const args::ArgError& e) {
    return std::string(e.what());
  }
}

// The order must match the enumerators of EncodingFrontend: the test casts index i to the enum, so
// kNames[3], "Cp1252", must equal static_cast<EncodingFrontend>(3).
const char* const kNames[] = {"Utf8",      "Utf16",      "Latin1", "Cp1252",  "Iso8859_2",
                              "Iso8859_5", "Iso8859_15", "Cp1251", "Koi8R",   "ShiftJis",
                              "Gbk",       "Big5",       "EucJp",  "MacRoman"};

TEST(EncodingFrontendKind, ReadsEachNameAsAStringOrAsAnObjectWithNull) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    SCOPED_TRACE(kNames[i]);
    const auto expected = static_cast<EncodingFrontend>(i);
    args::Reader as_string(json{{"encoding", kNames[i]}}, "get_csv_first_rows");
    EXPECT_EQ(as_string.read<EncodingFrontend>("encoding"), expected);
    // The object form is {"Utf8": null}, a single key holding null.
    args::Reader as_object(json{{"encoding", {{kNames[i], nullptr}}}}, "get_csv_first_rows");
    EXPECT_EQ(as_object.read<EncodingFrontend>("encoding"), expected);
  }
}

TEST(EncodingFrontendKind, RefusesEveryOtherFormWithTheReadersReason) {
  const std::string frame = "invalid args `encoding` for command `table_from_file`: ";
  const std::string all =
      "expected one of `Utf8`, `Utf16`, `Latin1`, `Cp1252`, `Iso8859_2`, `Iso8859_5`, "
      "`Iso8859_15`, `Cp1251`, `Koi8R`, `ShiftJis`, `Gbk`, `Big5`, `EucJp`, `MacRoman`";
  // Names are compared exactly, so "utf8" and "UTF-8" are unknown. An object needs exactly one
  // key, and a non-null value is refused as not a unit variant. Null, numbers and arrays get
  // "expected string or map".
  const std::pair<json, std::string> cases[] = {
      {"utf8", "unknown variant `utf8`, " + all},  // case matters
      {"UTF-8", "unknown variant `UTF-8`, " + all},
      {"", "unknown variant ``, " + all},
      {json{{"Latin2", nullptr}}, "unknown variant `Latin2`, " + all},
      {json{{"Utf8", 1}}, "invalid type: integer `1`, expected unit variant"},
      {json{{"Utf8", nullptr}, {"Gbk", nullptr}},
       "invalid value: map, expected map with a single key"},
      {json::object(), "invalid value: map, expected map with a single key"},
      {nullptr, "invalid type: null, expected string or map"},
      {3, "invalid type: integer `3`, expected string or map"},
      {json::array({"Utf8"}), "invalid type: sequence, expected string or map"},
  };
  for (const auto& [value, reason] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(refusal<EncodingFrontend>("encoding", value), frame + reason);
  }
}

TEST(HeaderKind, ReadsAnObjectOrAPairAndRefusesTheRest) {
  args::Reader reader(
      json{{"headers", json::array({json{{"name", "Año \"x\""}, {"datatype", "REAL"}, {"n", 1}},
                                    json::array({"b", "TEXT"})})}},
      "table_from_file");
  // One list may mix both forms. The extra key "n" in the first object is ignored.
  const auto headers = reader.read<std::vector<Header>>("headers");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "Año \"x\"");
  EXPECT_EQ(headers[0].datatype, "REAL");
  EXPECT_EQ(headers[1].name, "b");
  EXPECT_EQ(headers[1].datatype, "TEXT");

  // The reader does not judge the type name: the import refuses it.
  args::Reader any_type(json{{"h", {{"name", "a"}, {"datatype", "bigint"}}}}, "table_from_file");
  // Any datatype string is accepted at this stage.
  EXPECT_EQ(any_type.read<Header>("h").datatype, "bigint");

  const std::string frame = "invalid args `headers` for command `table_from_file`: ";
  const std::pair<json, std::string> cases[] = {
      {json{{"name", "a"}}, "missing field `datatype`"},
      {json{{"datatype", "TEXT"}}, "missing field `name`"},
      {json{{"name", 1}}, "invalid type: integer `1`, expected a string"},
      {json{{"name", "a"}, {"datatype", nullptr}}, "invalid type: null, expected a string"},
      {json::array({"a"}), "invalid length 1, expected struct Header with 2 elements"},
      {json::array({"a", "TEXT", "x"}), "invalid length 3, expected fewer elements in array"},
      {json::array({"a", 5}), "invalid type: integer `5`, expected a string"},
      {"a TEXT", "invalid type: string \"a TEXT\", expected struct Header"},
      {nullptr, "invalid type: null, expected struct Header"},
  };
  for (const auto& [value, reason] : cases) {
    SCOPED_TRACE(value.dump());
    // Each bad value is wrapped in a one-element array, so the reason is the element's, while the
    // frame still names `headers`.
    EXPECT_EQ(refusal<std::vector<Header>>("headers", json::array({value})), frame + reason);
  }
  // A single header object given where a list is expected is refused as a map, not read as one
  // header.
  EXPECT_EQ(refusal<std::vector<Header>>("headers", json{{"name", "a"}, {"datatype", "TEXT"}}),
            frame + "invalid type: map, expected a sequence");
}

// The preview is answered on the calling (UI) thread before the dispatcher returns, and its
// arguments are read in table order before the file is touched.
using testing_support::NoEvents;

// install_connection_state must set state.connection before a context is built from it. The
// one-thread pool is joined at the end.
TEST(CsvPreviewCommand, RunsSynchronouslyOnTheCallingThread) {
  lib::SharedState state;
  lib::install_connection_state(state);
  ASSERT_TRUE(state.connection);
  NoEvents events;
  runtime::WorkerPool pool{1};
  lib::CommandContext context{state, events, pool};
  testing_support::ScratchDir dir;
  // The record's quoted field holds a doubled quote, which the first case expects back as x"y.
  const std::string path = dir.write("p.csv", "a,b\n1,\"x\"\"y\"\n").string();

  struct Case {
    json args;
    std::string answer;
  };
  // The last case has all arguments valid but an empty delimiter, so the error comes from the
  // preview itself rather than from the reader.
  const Case cases[] = {
      {json{{"filePath", path}, {"delimiter", ","}, {"quote", "\""}, {"encoding", "Utf8"}},
       R"(value:[["a","b"],["1","x\"y"]])"},
      // "quote" is missing and "encoding" is bad: the first in reading order is reported, and
      // the bad delimiter is never tested because the command does not run.
      {json{{"filePath", path}, {"delimiter", ""}, {"encoding", "utf8"}},
       "error:invalid args `quote` for command `get_csv_first_rows`: command get_csv_first_rows "
       "missing required key quote"},
      {json{
           {"filePath", path}, {"delimiter", ","}, {"quote", "\""}, {"encoding", {{"X", nullptr}}}},
       "error:invalid args `encoding` for command `get_csv_first_rows`: unknown variant `X`, "
       "expected one of `Utf8`, `Utf16`, `Latin1`, `Cp1252`, `Iso8859_2`, `Iso8859_5`, "
       "`Iso8859_15`, `Cp1251`, `Koi8R`, `ShiftJis`, `Gbk`, `Big5`, `EucJp`, `MacRoman`"},
      {json{{"filePath", path}, {"delimiter", ""}, {"quote", "\""}, {"encoding", "Utf8"}},
       "error:Delimitador no valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The slot records each answer the reply receives. A count of exactly 1 after dispatch shows
    // one answer, given synchronously.
    testing_support::RecordedReply recorded = testing_support::recorded_reply();
    lib::Call call{"get_csv_first_rows", c.args, std::move(recorded.reply)};
    ASSERT_TRUE(lib::dispatch_command(call, context));
    // The reply belongs to the call; the command answered before the dispatcher returned.
    ASSERT_EQ(recorded.slot->count(), 1);
    const testing_support::Answer answer = recorded.slot->future().get();
    // The answer's thread is compared with the test's own thread, which is the one that called
    // dispatch_command.
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    EXPECT_EQ((answer.ok ? "value:" : "error:") + answer.text, c.answer);
  }
  // The pool is joined before it goes out of scope, so its worker has stopped when the test ends.
  pool.join();
}

}  // namespace
