#include "database/mod/command_table.hpp"
#include "database/mod/progress.hpp"
#include "runtime/command_error.hpp"
#include "shell/event_sender.hpp"
#include "shell/view_handle.hpp"
#include "support/no_events.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using database::ConnectionState;
using database::ConnectionTurn;
using namespace std::chrono_literals;

// The text a turn's wait ends with: empty once it holds the lock (released at once).
std::future<std::string> wait_in(asio::thread_pool& pool, ConnectionTurn turn) {
  return asio::co_spawn(
      pool,
      [turn = std::move(turn)]() mutable -> asio::awaitable<std::string> {
        try {
          runtime::FifoMutex::Guard guard = co_await database::wait_for_lock(std::move(turn));
          co_return std::string();
        } catch (const runtime::CommandError& e) {
          co_return std::string(e.what());
        }
      },
      asio::use_future);
}

// A page's calls still waiting for the lock when the page goes give their turn up without
// running, however they queued; the calls of the page started in its place run, in order.
TEST(PageGone, TheDeadPagesTurnsGiveUpAndTheNewPagesRun) {
  auto state = std::make_shared<ConnectionState>();
  testing_support::NoEvents app;
  asio::thread_pool pool(1);
  std::future<runtime::FifoMutex::Guard> holder =
      asio::co_spawn(pool, database::wait_for_lock(ConnectionTurn(*state)), asio::use_future);
  runtime::FifoMutex::Guard held = holder.get();

  database::ReservedEnv reserved(state, app);  // queued on arrival
  const database::UnreservedEnv later(state);  // queues only once its body is ready
  std::future<std::string> reserved_wait = wait_in(pool, reserved.turn());

  state->abandon_page();
  database::ReservedEnv fresh(state, app);
  std::future<std::string> fresh_wait = wait_in(pool, fresh.turn());
  std::future<std::string> later_wait = wait_in(pool, later.turn());
  held.release();

  EXPECT_EQ(reserved_wait.get(), database::kPageGone);
  EXPECT_EQ(fresh_wait.get(), "");
  EXPECT_EQ(later_wait.get(), database::kPageGone);
  EXPECT_EQ(wait_in(pool, ConnectionTurn(*state)).get(), "") << "the lock was left held";
  pool.join();
}

class Recorded final : public runtime::EventSink {
 public:
  std::optional<std::string> emit(std::string_view event, std::string) override {
    events.emplace_back(event);
    return std::nullopt;
  }
  std::vector<std::string> events;
};

// A command of a dead page sends nothing more to the page started in its place, and the refusal
// ends it at its next progress text.
TEST(PageGone, ACallsEventsAreRefusedOnceItsPageHasGone) {
  auto state = std::make_shared<ConnectionState>();
  Recorded app;
  database::ReservedEnv env(state, app);
  EXPECT_EQ(env.app().emit("progress", "{}"), std::nullopt);
  state->abandon_page();
  EXPECT_EQ(env.app().emit("progress", "{}"), std::string(database::kPageGone));
  database::ReservedEnv fresh(state, app);
  EXPECT_EQ(fresh.app().emit("progress", "{}"), std::nullopt);
  EXPECT_EQ(app.events, (std::vector<std::string>{"progress", "progress"}));
}

// The shell counts a new start of the page as the web process dies, and only then tells the
// back end that the page has gone. A command of the dead page that sends a progress text in
// between still sends it to the dead page, that is to none, and ends there: it never reaches the
// page started in its place, whose own calls' events do.
TEST(PageGone, AnEventSentBeforeTheBackEndHearsOfTheDeathReachesNoPage) {
  auto view = std::make_shared<shell::ViewHandle>();
  view->open = true;  // no web view: no event of this test is ever delivered
  shell::EventSender shell_events(view);
  auto state = std::make_shared<ConnectionState>();
  database::ReservedEnv dead_pages(state, shell_events);  // as the call arrived

  view->page.fetch_add(1);  // the web process died; the back end does not know yet
  try {
    database::emit_progress_event(dead_pages.app(), "Procesando...");
    ADD_FAILURE() << "the dead page's event went to the page shown now";
  } catch (const runtime::CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Error al enviar evento: la página del evento ya no existe");
  }

  state->abandon_page();
  database::ReservedEnv new_pages(state, shell_events);
  EXPECT_EQ(new_pages.app().emit("progress", R"({"message":"Procesando..."})"), std::nullopt);
  EXPECT_EQ(dead_pages.app().emit("progress", R"({"message":"Procesando..."})"),
            std::string(database::kPageGone));
}

}  // namespace
