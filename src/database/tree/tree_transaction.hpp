#pragma once

#include "database/mod/connection_state.hpp"
#include "database/tree/tree_settings.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <string>

namespace database::tree {

// The steps of one tree command, run inside its transaction; yields the report text.
using TreeSteps = std::function<asio::awaitable<std::string>(pg::Connection&)>;

// The frame of every tree command: takes the lock, applies the connection guard, begins a
// transaction, runs the steps, commits, and releases the lock on every way out. A failing step
// ends the command with its own text; the transaction is then rolled back, so the database
// (textos_evaluacion included) stays as the last successful command left it.
asio::awaitable<std::string> run_tree_command(ConnectionState& state, const TreeSettings& settings,
                                              TreeSteps steps);

}  // namespace database::tree
