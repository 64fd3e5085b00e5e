/*
 * Checks that a RestartBudget built with the shell's allowed count and window grants a restart at
 * each given death time until deaths come too close together, and then refuses. Each case feeds
 * its death times, in order, to one fresh budget and compares the list of answers.
 */
#include "shell/core/restart_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::RestartBudget;
using namespace std::chrono_literals;

// One scenario: deaths as offsets from a common start, and the answer allow must give for each
// one, position by position.
struct Case {
  const char* name;
  std::vector<RestartBudget::Clock::duration> deaths;  // after the start, in order
  std::vector<bool> restarted;
};

// Three restarts within a minute, and never again once refused.
TEST(RestartBudget, RestartsAFewTimesInAShortTimeAndThenNoMore) {
  const std::vector<Case> cases = {
      {"a web process that dies at every start",
       {1s, 2s, 3s, 4s, 5s},
       {true, true, true, false, false}},
      {"crashes far apart",
       {0s, 50s, 100s, 150s, 200s, 250s},
       {true, true, true, true, true, true}},
      {"the oldest restart leaves the minute",
       {0s, 10s, 20s, 60s, 61s},
       {true, true, true, true, false}},
      {"refused once, refused for good", {0s, 1s, 2s, 3s, 500s}, {true, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartBudget budget(shell::kRestartsAllowed, shell::kRestartWindow);
    const auto start = RestartBudget::Clock::now();
    std::vector<bool> restarted;
    // Offsets are added to a single now() taken for each case, so only the gaps between deaths
    // matter, not the wall clock.
    for (auto death : c.deaths) restarted.push_back(budget.allow(start + death));
    EXPECT_EQ(restarted, c.restarted);
  }
}

}  // namespace
