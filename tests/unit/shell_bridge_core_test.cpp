// The pure parts of the desktop shell: reading bridge messages, writing event scripts, telling
// our own pages' addresses, the dialog options and the grant check of a service call.
#include "context/app_context.hpp"
#include "shell/core/app_uri.hpp"
#include "shell/core/dialog_options.hpp"
#include "shell/core/event_script.hpp"
#include "shell/core/page_request.hpp"
#include "shell/core/service_admission.hpp"
#include "shell/core/shell_options.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace {

// One bridge message and what read_page_request must make of it. args is JSON text compared after
// parsing, so spacing does not matter.
struct RequestCase {
  const char* json;
  const char* name;  // nullptr: the message is refused
  const char* args;
};

// Accepted messages have a string cmd and an args that is an object, missing or null, the last two
// both reading as {}. The name is kept as sent. Refused messages have a non-string or missing cmd,
// args of another JSON type, a whole message that is not an object, or text that does not parse.
constexpr RequestCase kRequestCases[] = {
    {R"({"cmd":"get_tables","args":{"schema":"public"}})", "get_tables", R"({"schema":"public"})"},
    {R"({"cmd":"get_schemas"})", "get_schemas", "{}"},  // no args: an empty object
    {R"({"cmd":"get_schemas","args":null})", "get_schemas", "{}"},
    {R"({"cmd":"Get_Tables ","args":{}})", "Get_Tables ", "{}"},  // the name passes untouched
    {R"({"cmd":"","args":{}})", "", "{}"},                        // refused later as not found
    {R"({"cmd":1,"args":{}})", nullptr, nullptr},
    {R"({"args":{}})", nullptr, nullptr},
    {R"({"cmd":"get_tables","args":["public"]})", nullptr, nullptr},
    {R"({"cmd":"get_tables","args":"public"})", nullptr, nullptr},
    {R"("get_tables")", nullptr, nullptr},
    {"", nullptr, nullptr},  // an undefined message has no JSON form
    {"{not json", nullptr, nullptr},
};

// A refusal comes back as the string alternative of the variant and must contain the
// invalid-message wording. An accepted message comes back as a PageRequest.
TEST(PageRequest, ReadsOnlyTheBridgeShape) {
  for (const RequestCase& c : kRequestCases) {
    SCOPED_TRACE(c.json);
    auto read = shell::read_page_request(c.json);
    if (!c.name) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_NE(std::get<std::string>(read).find("Mensaje no válido"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<shell::PageRequest>(read));
    EXPECT_EQ(std::get<shell::PageRequest>(read).name, c.name);
    EXPECT_EQ(std::get<shell::PageRequest>(read).args, nlohmann::json::parse(c.args));
  }
}

// A message whose args object holds `depth - 1` further levels of `open`/`close` around "x".
std::string nested_args(int depth, std::string_view open, std::string_view close) {
  // For depth 3 with '[' and ']' this gives {"cmd":"get_tables","args":{"schema":[["x"]]}}: the
  // args object is one level and the two brackets add the rest.
  std::string text = R"({"cmd":"get_tables","args":{"schema":)";
  for (int level = 1; level < depth; ++level) text += open;
  text += "\"x\"";
  for (int level = 1; level < depth; ++level) text += close;
  return text + "}}";
}

TEST(PageRequest, RefusesArgumentsNestedDeeperThanTheBoundInWords) {
  const std::string too_deep =
      "Mensaje no válido para el puente: los argumentos anidan objetos o listas a más de 64 "
      "niveles";
  // Lists and objects are both counted. Exactly kMaxArgsDepth levels pass, one more is refused,
  // and 100000 levels must give the same refusal.
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{R"({"v":)", "}"}}) {
    SCOPED_TRACE(open);
    EXPECT_TRUE(std::holds_alternative<shell::PageRequest>(
        shell::read_page_request(nested_args(shell::kMaxArgsDepth, open, close))));
    for (int depth : {shell::kMaxArgsDepth + 1, 100000}) {
      auto read = shell::read_page_request(nested_args(depth, open, close));
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << depth;
      EXPECT_EQ(std::get<std::string>(read), too_deep);
    }
  }
  // Brackets inside texts, escaped quotes among them, are no nesting.
  const std::string text = std::string(200, '[') + R"(\"{)" + std::string(200, '{');
  auto read = shell::read_page_request(R"({"cmd":"get_tables","args":{"schema":")" + text + "\"}}");
  ASSERT_TRUE(std::holds_alternative<shell::PageRequest>(read));
  EXPECT_EQ(std::get<shell::PageRequest>(read).args["schema"],
            std::string(200, '[') + "\"{" + std::string(200, '{'));
}

TEST(EventScript, DispatchesTheEventWithItsPayloadAsDetail) {
  // The event name gets a "shell:" prefix, and the payload goes into detail as written.
  auto script = shell::event_dispatch_script("progress", R"({"message":"Preprocesando..."})");
  ASSERT_TRUE(script);
  EXPECT_EQ(
      *script,
      R"(window.dispatchEvent(new CustomEvent("shell:progress", {detail: {"message":"Preprocesando..."}}));)");
}

TEST(EventScript, NeitherNameNorPayloadCanBreakOutOfTheScript) {
  // A quote in the name or a closing sequence in a text stays inside its JSON string.
  auto script = shell::event_dispatch_script(R"(x"));alert(1);//)",
                                             R"({"message":"\"}));alert(2);//</script>"})");
  ASSERT_TRUE(script);
  // The name is escaped as a JSON string. The payload, being valid JSON, is copied as written,
  // with its "</script>" already inside a string.
  EXPECT_EQ(
      *script,
      R"(window.dispatchEvent(new CustomEvent("shell:x\"));alert(1);//", {detail: {"message":"\"}));alert(2);//</script>"}}));)");
}

TEST(EventScript, RefusesAPayloadThatIsNotJson) {
  // An empty payload, an unfinished object, plain code and JSON followed by extra code each give
  // an empty result.
  for (const char* payload : {"", "{", "alert(1)", R"({"message":"a"}); alert(1); ({)"}) {
    SCOPED_TRACE(payload);
    EXPECT_FALSE(shell::event_dispatch_script("progress", payload));
  }
}

TEST(AppUri, AdmitsOnlyOurOwnOrigin) {
  struct Case {
    const char* uri;
    bool ours;
  };
  // Only scheme app with host exactly localhost passes, with or without a path, query or fragment.
  // A port, a longer host, another scheme or the address embedded in another URI is refused.
  constexpr Case kCases[] = {
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost/preprocessing/split_table", true},
      {"app://localhost/?x=1", true},
      {"app://localhost#top", true},
      {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},
      {"app://localhostx/", false},
      {"app://other/", false},
      {"http://localhost/", false},
      {"https://example.com/app://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(shell::is_app_uri(c.uri), c.ours);
  }
}

TEST(AppUri, MarksARestartedStartAddressWithoutLosingItsQuery) {
  // With no query the marker starts one with '?'. With a query already present it is appended
  // after '&'.
  EXPECT_EQ(shell::restarted_page_address("app://localhost/"), "app://localhost/?restarted");
  // A second "?" would make the key part of the first parameter's value.
  EXPECT_EQ(shell::restarted_page_address("app://localhost/start.html?x=1"),
            "app://localhost/start.html?x=1&restarted");
}

TEST(OpenDialogOptions, ReadsTheImportPagesOptions) {
  // Unknown keys such as title are accepted and dropped. extension_pattern turns "csv" into
  // "*.csv" and leaves "*" as it is.
  auto options = shell::read_open_dialog_options(nlohmann::json::parse(R"({
      "multiple": false, "directory": false, "title": "ignored",
      "filters": [{"name": "CSV", "extensions": ["txt", "csv"]},
                  {"name": "Todos", "extensions": ["*"]}]})"));
  EXPECT_FALSE(options.multiple);
  EXPECT_FALSE(options.directory);
  ASSERT_EQ(options.filters.size(), 2u);
  EXPECT_EQ(options.filters[0].name, "CSV");
  EXPECT_EQ(options.filters[0].extensions, (std::vector<std::string>{"txt", "csv"}));
  EXPECT_EQ(shell::extension_pattern(options.filters[0].extensions[1]), "*.csv");
  EXPECT_EQ(shell::extension_pattern(options.filters[1].extensions[0]), "*");

  // An empty object gives no filters and single selection, and each flag can be set on its own.
  auto defaults = shell::read_open_dialog_options(nlohmann::json::object());
  EXPECT_TRUE(defaults.filters.empty());
  EXPECT_FALSE(defaults.multiple);
  EXPECT_TRUE(shell::read_open_dialog_options(R"({"multiple":true})"_json).multiple);
  EXPECT_TRUE(shell::read_open_dialog_options(R"({"directory":true})"_json).directory);
}

TEST(OpenDialogOptions, RefusesMisshapenOptionsInWords) {
  // A non-object, a flag of the wrong type, filters that are not a list, a filter without name or
  // extensions, and an extension that is not a string or is empty all throw invalid_argument.
  // rfind at position 0 checks that the message starts with the prefix.
  for (const char* bad :
       {R"([])", R"({"multiple":"yes"})", R"({"filters":{}})",
        R"({"filters":[{"extensions":["csv"]}]})", R"({"filters":[{"name":"CSV"}]})",
        R"({"filters":[{"name":"CSV","extensions":[1]}]})",
        R"({"filters":[{"name":"CSV","extensions":[""]}]})"}) {
    SCOPED_TRACE(bad);
    try {
      shell::read_open_dialog_options(nlohmann::json::parse(bad));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Opciones del diálogo no válidas: ", 0), 0u);
    }
  }
}

// The grant as the build lays it down, so these cases break when the definition changes.
class ServiceAdmission : public ::testing::Test {
 protected:
  // The fixture builds the context again for every test.
  context::AppContext app = context::build_app_context();
};

TEST_F(ServiceAdmission, AdmitsTheServicesThePagesUseFromOurMainWindow) {
  // The operations the pages use, called from window main on a page of our origin, must all be
  // admitted.
  for (const char* operation :
       {"event.listen", "event.unlisten", "fs.read_text_file", "fs.write_text_file", "dialog.open",
        "secrets.get", "secrets.set", "secrets.delete", "app.name", "app.version"}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(
        shell::refuse_service_call(app.grant, operation, {"main", "app://localhost/connection"}),
        std::nullopt);
  }
}

TEST_F(ServiceAdmission, RefusesOtherOperationsWindowsAndPages) {
  struct Case {
    const char* operation;
    const char* window;
    const char* page;
    const char* refusal;
  };
  // One case per refusal: an operation outside the grant, a window other than main, a page off our
  // origin, and an empty page. The empty page still gets the page wording, with its empty address
  // between two spaces.
  const Case kCases[] = {
      {"app.hide", "main", "app://localhost/",
       "La operación app.hide no está permitida por los permisos de la aplicación"},
      {"fs.read_text_file", "other", "app://localhost/",
       "La ventana other no tiene permiso para la operación fs.read_text_file"},
      {"fs.read_text_file", "main", "https://example.com/",
       "La página https://example.com/ no es una página de la aplicación y no puede usar la "
       "operación fs.read_text_file"},
      {"fs.read_text_file", "main", "",
       "La página  no es una página de la aplicación y no puede usar la operación "
       "fs.read_text_file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.window + " " + c.page);
    EXPECT_EQ(shell::refuse_service_call(app.grant, c.operation, {c.window, c.page}),
              std::optional<std::string>(c.refusal));
  }
}

TEST(ShellOptions, TakesAutomationAndLeavesTheRestToGtk) {
  char program[] = "pg-quenara-ml";
  char automation[] = "--automation";
  char display[] = "--display=:9";
  // The display option comes before --automation. read_shell_options removes --automation and
  // passes the program name and the remaining arguments to GTK in order.
  char* argv[] = {program, display, automation};
  auto options = shell::read_shell_options(3, argv);
  EXPECT_TRUE(options.automation);
  EXPECT_EQ(options.gtk_args, (std::vector<std::string>{"pg-quenara-ml", "--display=:9"}));
  // With argc 2 the third entry is never read, so automation stays off.
  EXPECT_FALSE(shell::read_shell_options(2, argv).automation);
}

}  // namespace
