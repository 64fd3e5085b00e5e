#include "database/mod/command_table.hpp"
#include "database/mod/commands.hpp"
#include "support/no_events.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using database::ConnectionState;
using database::ConnectionTurn;

// A body whose place in the lock's queue the dispatcher reserved must not be able to queue a
// second time: it would wait behind its own reservation, and every later command with it. Each
// of these lines was once possible to write and now does not compile.
//
//   co_return co_await database::get_columns(*env.state, std::move(schema), std::move(table));
//   ConnectionTurn turn = state;
template <typename Env>
concept ReachesTheState = requires(Env env) {
  env.state;
};

static_assert(!ReachesTheState<database::ReservedEnv>);
static_assert(ReachesTheState<database::UnreservedEnv>);  // the check sees a member that is there
static_assert(!std::is_convertible_v<ConnectionState&, ConnectionTurn>);
static_assert(!std::is_invocable_v<decltype(&database::get_columns), ConnectionState&, std::string,
                                   std::string>);
static_assert(std::is_invocable_v<decltype(&database::get_columns), ConnectionTurn, std::string,
                                  std::string>);

using testing_support::NoEvents;

// The turn a body receives is the place taken when the dispatcher made its env, however late the
// body comes to wait for it.
TEST(ReservedEnv, ItsTurnIsThePlaceTakenWhenTheEnvWasMade) {
  auto state = std::make_shared<ConnectionState>();
  NoEvents app;
  database::ReservedEnv first(state, app);
  database::ReservedEnv second(state, app);

  asio::thread_pool pool(1);
  std::future<void> second_held = asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        runtime::FifoMutex::Guard guard = co_await database::wait_for_lock(second.turn());
      },
      asio::use_future);
  EXPECT_EQ(second_held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the later reservation got the lock first";

  { const ConnectionTurn unused = first.turn(); }  // given up unused: the lock passes on
  EXPECT_EQ(second_held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  second_held.get();
  EXPECT_THROW(second.turn(), std::logic_error) << "a turn is taken once";
  pool.join();
}

}  // namespace
