/*
 * Tests how context::serve answers a request path from the embedded asset table. It covers
 * percent-decoding, mapping page paths to HTML shells, falling back to /index.html, and taking the
 * content type from the request or from the file's bytes. It also checks the real shells' shared
 * bytes, their relative references and their document settings. A small hand-made table then
 * covers entries that fail to decode, a missing root shell and unsorted keys, and the last tests
 * cover percent_decode_lossy and request_key.
 */
#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "context/request_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using context::AssetEntry;
using context::AssetTable;

// Built on first use and kept for the rest of the run, so every test sees the same table.
const AssetTable& real_table() {
  static const AssetTable table = context::embedded_asset_table();
  return table;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Returns the first /_app/ key with the suffix, in the table's entry order, or an empty string,
// which the caller asserts against. Script names are not fixed, so the test finds one rather than
// naming it.
std::string first_key_with_suffix(std::string_view suffix) {
  for (const AssetEntry& entry : real_table().entries()) {
    if (entry.key.ends_with(suffix) && entry.key.starts_with("/_app/"))
      return std::string(entry.key);
  }
  return {};
}

// One expected lookup: the key and content type that serve must give for a raw request path.
struct ServeCase {
  std::string request;
  std::string key;   // the file that answers
  std::string type;  // its content type
};

TEST(ServingRule, FindsTheFileAndItsTypeForEveryKindOfPath) {
  const std::string script = first_key_with_suffix(".js");
  ASSERT_FALSE(script.empty());
  const std::vector<ServeCase> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/clustering", "/clustering.html", "text/html"},
      {"/clustering/", "/clustering.html", "text/html"},
      {"/preprocessing/cut_table", "/preprocessing/cut_table.html", "text/html"},
      {"/preprocessing/split_table", "/preprocessing/split_table.html", "text/html"},
      {"/preprocessing/split_table/", "/preprocessing/split_table.html", "text/html"},
      {"/nothing", "/index.html", "text/html"},
      {"/nothing/", "/index.html", "text/html"},
      // The logo's relative address under a second-level page names no file.
      {"/preprocessing/images/logo.png", "/index.html", "text/html"},
      {"/images/logo.png", "/images/logo.png", "image/png"},
      {"/images/korvis.jpg", "/images/korvis.jpg", "image/jpeg"},
      // An ICO container despite the name: the bytes decide.
      {"/favicon.png", "/favicon.png", "image/vnd.microsoft.icon"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
      {script, script, "text/javascript"},
      // A missing script or stylesheet gets the page shell under its own type, so the web view
      // refuses it rather than running HTML.
      {"/_app/immutable/chunks/missing.js", "/index.html", "text/javascript"},
      {"/_app/immutable/assets/missing.css", "/index.html", "text/css"},
      // Percent-decoded before the lookup.
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/index%2ehtml", "/index.html", "text/html"},
      {"/images%2Flogo.png", "/images/logo.png", "image/png"},
      {"/%2Fabout", "/about.html", "text/html"},
      {"/clust%65ring", "/clustering.html", "text/html"},
      // Case matters: no key is found case-insensitively.
      {"/About", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      // Only one trailing "/" is dropped.
      {"/about//", "/index.html", "text/html"},
  };
  // Every case must be served, and the served bytes must equal those of the expected key, so a
  // fallback is checked by content as well as by name.
  for (const ServeCase& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    const auto served = context::serve(real_table(), c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(served->bytes, real_table().get(c.key).value());
  }
}

// Top-level page shells are byte-identical to /index.html. Pages one folder down share a second,
// different shell.
TEST(ServingRule, ShellsOfOneLevelShareTheirBytes) {
  const auto index = real_table().get("/index.html");
  ASSERT_TRUE(index.has_value());
  for (const char* key : {"/about.html", "/classification.html", "/clustering.html",
                          "/connection.html", "/disconnected.html"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(real_table().get(key), index);
  }
  const auto second = real_table().get("/preprocessing/split_table.html");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, index);
  EXPECT_EQ(real_table().get("/preprocessing/cut_table.html"), second);
  EXPECT_EQ(real_table().get("/preprocessing/import_from_csv.html"), second);
}

// Every relative reference of both shell forms must name a key of the table, or a page under
// "/preprocessing/" loads without its scripts or icon.
TEST(ServingRule, RelativeReferencesOfBothShellFormsNameStoredFiles) {
  // Group 1 captures the relative prefix, '.' or '..', and group 2 the path after it. Both
  // attributes and dynamic imports are scanned.
  const std::regex reference(R"re((?:href|src)="(\.\.?)/([^"]+)")re");
  const std::regex import(R"re(import\("(\.\.?)/([^"]+)"\))re");
  struct Form {
    const char* key;
    const char* prefix;
  };
  // The top-level shell must refer with './' and the one under /preprocessing/ with '../', so that
  // both resolve to the table's root.
  for (const Form form : {Form{"/index.html", "."}, Form{"/preprocessing/cut_table.html", ".."}}) {
    SCOPED_TRACE(form.key);
    const std::string shell = text_of(real_table().get(form.key).value());
    int references = 0;
    for (const std::regex* pattern : {&reference, &import}) {
      for (auto it = std::sregex_iterator(shell.begin(), shell.end(), *pattern);
           it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), form.prefix);
        // A reference becomes a key by dropping the prefix and putting '/' in front, so
        // '../_app/x.js' gives '/_app/x.js'.
        const std::string key = "/" + (*it)[2].str();
        EXPECT_TRUE(real_table().contains(key)) << key;
        ++references;
      }
    }
    // The icon is checked on its own, by its quoted path with the form's prefix.
    EXPECT_TRUE(shell.find("\"" + std::string(form.prefix) + "/favicon.png\"") !=
                std::string::npos);
    // At least one reference must be found, so a shell whose references the patterns miss cannot
    // pass.
    EXPECT_GE(references, 1);
  }
}

// Both shell forms must start with the doctype, carry these attributes and contain no <title>
// element.
TEST(ServingRule, PageShellCarriesTheDocumentSettings) {
  for (const char* key : {"/index.html", "/preprocessing/split_table.html"}) {
    SCOPED_TRACE(key);
    const std::string shell = text_of(real_table().get(key).value());
    EXPECT_TRUE(shell.starts_with("<!doctype html>"));
    EXPECT_NE(shell.find(R"(<html lang="en" class="dark scroll-smooth">)"), std::string::npos);
    EXPECT_NE(shell.find(R"(data-sveltekit-preload-data="hover")"), std::string::npos);
    EXPECT_NE(shell.find(R"(data-theme=")"), std::string::npos);
    EXPECT_NE(shell.find(R"(<div style="display: contents">)"), std::string::npos);
    EXPECT_EQ(shell.find("<title>"), std::string::npos);
  }
}

// A small table of our own, to reach the paths the real one never takes.
constexpr std::uint8_t kShell[] = {0x0b, 0x08, 0x80, 0x3c, 0x70, 0x3e, 0x70, 0x61, 0x67, 0x65, 0x20,
                                   0x73, 0x68, 0x65, 0x6c, 0x6c, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
// Also used below cut short by four bytes, which gives a stream that ends early.
constexpr std::uint8_t kScript[] = {0x8b, 0x06, 0x80, 0x63, 0x6f, 0x6e, 0x73, 0x6f, 0x6c,
                                    0x65, 0x2e, 0x6c, 0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};
// Bytes that get must fail to decode, so their entry counts as missing.
constexpr std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};

TEST(AssetTable, UndecodableOrCutStreamsCountAsMissing) {
  // Dropping the last four bytes leaves a stream that ends early. get must report it as missing
  // rather than return part of it.
  const std::span<const std::uint8_t> cut(kScript, sizeof kScript - 4);
  const AssetEntry entries[] = {
      {"/broken.js", kGarbage}, {"/cut.js", cut}, {"/index.html", kShell}, {"/ok.js", kScript}};
  const AssetTable table(entries, {});
  EXPECT_EQ(text_of(table.get("/ok.js").value()), "console.log(1)");
  EXPECT_EQ(text_of(table.get("/index.html").value()), "<p>page shell</p>");
  EXPECT_FALSE(table.get("/broken.js").has_value());
  EXPECT_FALSE(table.get("/cut.js").has_value());
  EXPECT_FALSE(table.get("/absent.js").has_value());
  // Keys match exactly, so a key without its leading '/' is not found.
  EXPECT_FALSE(table.get("ok.js").has_value());

  // The lookup goes on to the next fallback, and the type still follows the request.
  const auto served = context::serve(table, "/broken.js");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(served->content_type, "text/javascript");
}

TEST(AssetTable, WithoutTheRootShellNothingIsServed) {
  const AssetEntry entries[] = {{"/ok.js", kScript}};
  const AssetTable table(entries, {});
  // With no /index.html the fallback has nothing to return, so an unknown path gives no answer
  // while an exact key is still served.
  EXPECT_FALSE(context::serve(table, "/nothing").has_value());
  EXPECT_TRUE(context::serve(table, "/ok.js").has_value());
}

// Construction needs strictly ascending keys: keys out of order and repeated keys both throw
// invalid_argument.
TEST(AssetTable, RefusesUnsortedKeys) {
  const AssetEntry entries[] = {{"/b", kScript}, {"/a", kScript}};
  EXPECT_THROW(AssetTable(entries, {}), std::invalid_argument);
  const AssetEntry twice[] = {{"/a", kScript}, {"/a", kScript}};
  EXPECT_THROW(AssetTable(twice, {}), std::invalid_argument);
}

struct DecodeCase {
  const char* in;
  std::string out;
};

TEST(PercentDecoding, DecodesAndReplacesIllFormedUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A malformed escape stays as written. "/%%41" keeps the first '%' and decodes %41. A valid
  // escape that yields ill-formed UTF-8 becomes U+FFFD: once for a cut sequence, and once per byte
  // for overlong, surrogate and out-of-range forms.
  const std::vector<DecodeCase> cases = {
      {"/plain", "/plain"},
      {"/a%20b", "/a b"},
      {"/%C3%A9", "/\xC3\xA9"},
      {"/%f0%9f%98%80", "/\xF0\x9F\x98\x80"},
      {"/%FF", "/" + fffd},
      {"/%C3", "/" + fffd},
      {"/%E2%82x", "/" + fffd + "x"},                      // one replacement for the cut sequence
      {"/%C0%AF", "/" + fffd + fffd},                      // overlong form
      {"/%ED%A0%80", "/" + fffd + fffd + fffd},            // a UTF-16 surrogate
      {"/%F4%90%80%80", "/" + fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"/%zz", "/%zz"},
      {"/%4", "/%4"},
      {"/100%", "/100%"},
      {"/%%41", "/%A"},
      {"/%00x", std::string("/\0x", 3)},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(context::percent_decode_lossy(c.in), c.out);
  }
}

TEST(PercentDecoding, RequestKeyDropsTheFirstCharacterWhateverItIs) {
  // request_key drops the first character of the decoded path and puts '/' in front, and an empty
  // path or '/' gives the root shell. So "about", lacking its slash, loses a real letter.
  EXPECT_EQ(context::request_key(""), "/index.html");
  EXPECT_EQ(context::request_key("/"), "/index.html");
  EXPECT_EQ(context::request_key("about"), "/bout");
  // A first character of several bytes goes whole, leaving valid UTF-8.
  EXPECT_EQ(context::request_key("%C3%A9x"), "/x");
}

}  // namespace
