#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace shell {

// How often the page application is started again after its web process died. A crash now and
// then restarts it each time; a web process that dies again soon after every start would restart
// it forever, each time with its alert and a disconnect, so after a few restarts in a short time
// it is not started again.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;

  RestartBudget(std::size_t restarts, Clock::duration within)
      : restarts_(restarts), within_(within) {}

  // The web process died at `now`: true when the page application starts again, false when it
  // has already been started again `restarts` times within the `within` before `now`. Once
  // false, always false: the window then says that the page application cannot start.
  bool allow(Clock::time_point now);

 private:
  std::size_t restarts_;
  Clock::duration within_;
  std::deque<Clock::time_point> recent_;
  bool spent_ = false;
};

// Three restarts within a minute: a web process that dies at every start dies within a few
// seconds of it, even on a busy machine, while a user whose page crashes once in a while never
// comes near.
inline constexpr std::size_t kRestartsAllowed = 3;
inline constexpr std::chrono::seconds kRestartWindow{60};

}  // namespace shell
