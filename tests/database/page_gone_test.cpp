#include "database/mod/command_frame.hpp"
#include "support/direct_commands.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A command stopped between two of its statements, where a cancel finds nothing to stop: it sends
// no further statement, and its transaction is rolled back whole.
TEST(PageGoneBetweenStatements, TheCommandSendsNothingMoreAndRollsBack) {
  testing_support::TestDatabase db;
  db.exec("CREATE TABLE escrita (n int)");
  testing_support::ConnectedState connected{db};
  bool second_sent = false;
  const std::string failure = testing_support::failure_of(database::in_transaction(
      connected.turn(), database::kCommitFailure,
      [&](database::TransactionScope& tx) -> asio::awaitable<void> {
        co_await database::step("primera: '", tx->query("INSERT INTO public.escrita VALUES (1)"));
        connected.state.abandon_page();
        co_await database::step("segunda: '", tx->query("INSERT INTO public.escrita VALUES (2)"));
        second_sent = true;
      }));
  EXPECT_EQ(failure.rfind("segunda: '", 0), 0u) << failure;
  EXPECT_FALSE(second_sent);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM escrita"), "0");
  EXPECT_FALSE(connected.state.manager.connection->in_transaction());
  EXPECT_EQ(
      db.scalar("SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(connected.pid)),
      "idle");
}

}  // namespace
