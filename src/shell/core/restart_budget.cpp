/*
 * Keeps the times of recent restarts in a sliding window; once the budget is spent, allow refuses
 * for good.
 */
#include "shell/core/restart_budget.hpp"

namespace shell {

bool RestartBudget::allow(Clock::time_point now) {
  if (spent_) return false;
  while (!recent_.empty() && now - recent_.front() >= within_) recent_.pop_front();
  if (recent_.size() >= restarts_) {
    spent_ = true;
    return false;
  }
  recent_.push_back(now);
  return true;
}

}  // namespace shell
