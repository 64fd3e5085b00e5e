#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/pg_env.hpp"
#include "support/role_fixture.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;

class PlainRole : public testing_support::RoleTest {
 protected:
  const std::string role = testing_support::pg_server().user;
};

// The superuser installs the functions and uses them first, so the work tables and the split
// parts are its own; installing again for the role gives the role what the application needs.
// From then on the role uses every page as the superuser did, with the same answers, twice in a
// row (the second time over the tables its own first session made).
TEST_F(PlainRole, UsesEveryPageAfterTheInstallNamesIt) {
  db.exec("ALTER TABLE public.iris OWNER TO " + role + "; ALTER TABLE public.weather OWNER TO " +
          role + "; GRANT USAGE, CREATE ON SCHEMA public TO " + role);
  const std::vector<std::string> superuser = session_as(db.details(true));

  testing_support::install_db_functions(db, {.role = role, .environment = ""});
  testing_support::CommandRunner app_as_role;
  const Answer connected = app_as_role.call(
      "database_connect", {{"connectionDetails", details_json(db.details(false))}});
  ASSERT_TRUE(connected.ok) << connected.text;

  const Answer schemas = app_as_role.call("get_schemas");
  ASSERT_TRUE(schemas.ok) << schemas.text;
  for (const char* schema : {"public", "clustering", "algoritmos_arbol", "algoritmos_arbol_datos"})
    EXPECT_NE(schemas.text.find(std::string("\"") + schema + "\""), std::string::npos)
        << schemas.text;
  const Answer columns = app_as_role.call("get_columns", {{"schema", "public"}, {"table", "iris"}});
  EXPECT_EQ(columns.text, R"(["sepallength","sepalwidth","petallength","petalwidth","clase"])");
  const Answer count =
      app_as_role.call("get_table_row_count", {{"schema", "public"}, {"table", "iris"}});
  EXPECT_EQ(count.text, "150");
  const Answer distribution =
      app_as_role.call("get_column_data_distribution",
                       {{"schema", "public"}, {"table", "iris"}, {"column", "clase"}});
  EXPECT_TRUE(distribution.ok) << distribution.text;
  EXPECT_NE(distribution.text.find("\"virginica\""), std::string::npos) << distribution.text;
  const Answer cut = app_as_role.call("cut_table_columns", {{"sourceSchema", "public"},
                                                            {"sourceTable", "iris"},
                                                            {"newSchema", "public"},
                                                            {"newTable", "iris_corte"},
                                                            {"overwrite", false},
                                                            {"columns", {"clase"}}});
  EXPECT_TRUE(cut.ok) << cut.text;
  const Answer split = app_as_role.call("divide_table_manual", {{"sourceSchema", "public"},
                                                                {"sourceTable", "iris"},
                                                                {"trainingSchema", "public"},
                                                                {"trainingTable", "iris_e"},
                                                                {"testSchema", "public"},
                                                                {"testTable", "iris_p"},
                                                                {"overwrite", false},
                                                                {"percentage", 70}});
  EXPECT_EQ(split.text, "\"ok\"");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.iris_e"), "105");
  EXPECT_EQ(db.scalar("SELECT tableowner FROM pg_tables WHERE tablename = 'iris_corte'"), role);

  const std::vector<std::string> first = session_as(db.details(false));
  EXPECT_EQ(first, superuser);
  const std::vector<std::string> again = session_as(db.details(false));
  EXPECT_EQ(again, superuser);
}

// The role gets no more than it needs: the functions and the stored Python stay the
// superuser's, so the role cannot change the code that every session of the database runs.
TEST_F(PlainRole, OwnsNoneOfTheCode) {
  testing_support::install_db_functions(db, {.role = role, .environment = ""});
  EXPECT_EQ(
      db.scalar("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname IN ('clustering', 'algoritmos_arbol') "
                "AND p.proowner = '" +
                role + "'::regrole"),
      "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspowner = '" + role + "'::regrole"),
            "0");
}

}  // namespace
