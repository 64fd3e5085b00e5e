#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace database {

// Which start of the page application the calls come from. Every call belongs to the page that
// made it; when that page dies (its web process ended), the shell says so and the page is gone:
// the calls it made have nowhere to answer, and the page started in its place must not wait
// behind them.
class PageStarts {
 public:
  // The start that the calls made from now on belong to.
  std::uint64_t current() const { return current_.load(); }
  // From any thread: every call made so far belongs to a page that has gone.
  void page_gone() { current_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> current_{0};
};

// The page of one call, taken as the call arrives.
class CallPage {
 public:
  explicit CallPage(const PageStarts& starts) : starts_(&starts), start_(starts.current()) {}

  bool gone() const { return starts_->current() != start_; }

 private:
  const PageStarts* starts_;
  std::uint64_t start_;
};

// The answer of a call whose page has gone: nobody reads it, but every call is answered.
inline constexpr std::string_view kPageGone = "La página que hizo la llamada ya no existe";

}  // namespace database
