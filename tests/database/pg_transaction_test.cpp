/*
 * Checks pg::Transaction on a live connection: only an explicit commit keeps work, dropping or
 * unwinding a transaction rolls it back, and a failed or cancelled statement aborts the whole
 * block. After each case the connection must be out of the block and still answer queries. Each
 * test starts with an empty table t, and rows() counts it through a separate session of the test
 * database, so it sees only committed rows.
 */
#include "database/pg/connection.hpp"
#include "database/pg/error.hpp"
#include "database/pg/transaction.hpp"
#include "support/async_run.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <stdexcept>

namespace {

using testing_support::run_async;

class PgTransaction : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  pg::Connection conn = db.connect();

  void SetUp() override { db.exec("CREATE TABLE t(a int)"); }
  std::string rows() { return db.scalar("SELECT count(*) FROM t"); }

  // Commits only when commit is set and fail is not; on every other path tx goes out of scope
  // uncommitted, which the tests expect to roll back.
  asio::awaitable<void> insert_then(bool commit, bool fail) {
    pg::Transaction tx = co_await pg::Transaction::begin(conn);
    co_await conn.query("INSERT INTO t VALUES ($1)", pg::params(std::int32_t{1}));
    if (fail) throw std::runtime_error("a later step failed");
    if (commit) co_await tx.commit();
  }
};

TEST_F(PgTransaction, CommitKeepsAndEveryOtherEndRollsBack) {
  run_async(insert_then(true, false));
  EXPECT_EQ(rows(), "1");
  EXPECT_FALSE(conn.in_transaction());

  // Dropped uncommitted at the end of the coroutine, and unwound by an exception.
  run_async(insert_then(false, false));
  // Throws after the insert and before the commit, so the insert must be unwound with the
  // exception.
  EXPECT_THROW(run_async(insert_then(true, true)), std::runtime_error);
  EXPECT_EQ(rows(), "1");
  EXPECT_FALSE(conn.in_transaction()) << "the next command must not run inside the old block";

  run_async([this]() -> asio::awaitable<void> {
    pg::Transaction tx = co_await pg::Transaction::begin(conn);
    co_await conn.query("INSERT INTO t VALUES (2)", {});
    co_await tx.rollback();
  }());
  EXPECT_EQ(rows(), "1");
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(PgTransaction, AFailedStatementRollsTheBlockBackAndCommitSaysSo) {
  EXPECT_THROW(run_async([this]() -> asio::awaitable<void> {
                 pg::Transaction tx = co_await pg::Transaction::begin(conn);
                 co_await conn.query("INSERT INTO t VALUES (1)", {});
                 co_await conn.query("SELECT * FROM missing_table", {});
                 co_await tx.commit();
               }()),
               pg::Error);
  EXPECT_EQ(rows(), "0");
  EXPECT_FALSE(conn.in_transaction());

  // A caller that swallowed the failure must not read COMMIT as success.
  EXPECT_THROW(run_async([this]() -> asio::awaitable<void> {
                 pg::Transaction tx = co_await pg::Transaction::begin(conn);
                 co_await conn.query("INSERT INTO t VALUES (1)", {});
                 try {
                   co_await conn.query("SELECT 1/0", {});
                 } catch (const pg::Error&) {
                 }
                 // The error was swallowed, yet commit must still throw because the block had
                 // already failed.
                 co_await tx.commit();
               }()),
               pg::Error);
  EXPECT_EQ(rows(), "0");
}

TEST_F(PgTransaction, ACancelledStatementFailsAsItselfAndTheBlockIsRolledBack) {
  const int pid = PQbackendPID(conn.native());
  // Polls every 20 ms, up to 200 times, until the backend shows as active, and sends the cancel
  // even if it never does.
  std::thread canceller([this, pid] {
    for (int i = 0; i < 200; ++i) {
      if (db.scalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " +
                    std::to_string(pid)) == "1")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    db.exec("SELECT pg_cancel_backend(" + std::to_string(pid) + ")");
  });
  try {
    run_async([this]() -> asio::awaitable<void> {
      pg::Transaction tx = co_await pg::Transaction::begin(conn);
      co_await conn.query("INSERT INTO t VALUES (1)", {});
      co_await conn.query("SELECT pg_sleep(60)", {});
      co_await tx.commit();
    }());
    ADD_FAILURE() << "the sleep was not interrupted";
  } catch (const pg::Error& e) {
    // The error is the server's cancel message exactly, not a later commit or rollback failure.
    EXPECT_EQ(std::string(e.what()), "ERROR:  canceling statement due to user request");
    EXPECT_EQ(e.sqlstate(), "57014");
  }
  canceller.join();
  // The insert made before the sleep is gone with the rolled-back block.
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(run_async(conn.query_one("SELECT 3 AS n")).int4("n"), 3);
}

}  // namespace
