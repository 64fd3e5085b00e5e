#pragma once

#include "database/mod/command_frame.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>

namespace database::clustering {

// The first step of every run and estimate: has the database side prepare clustering.cl_data in
// place, inside the command's transaction, so a failure later in the command undoes it too.
asio::awaitable<void> preprocess_table(runtime::EventSink& app, TransactionScope& scope);

}  // namespace database::clustering
