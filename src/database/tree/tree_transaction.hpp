#pragma once

#include "database/mod/command_frame.hpp"
#include "database/tree/tree_settings.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <utility>

namespace database::tree {

// A C4.5 command writes the confidence factor into its SQL text, and NaN or an infinity has no
// numeral there: runtime::CommandError("El factor de confianza debe ser un número finito").
// ID3 ignores the value, so it is not checked then.
void require_writable_confidence(const TreeSettings& settings);

// The frame of every tree command: the guard, then the confidence check, so the server sees
// nothing of a call it refuses, then the one command frame. A failing step ends the command
// with its own text and the transaction is rolled back, so the database (textos_evaluacion
// included) stays as the last successful command left it. The body yields the report text.
template <typename Body>
asio::awaitable<std::string> in_tree_transaction(ConnectionTurn turn, const TreeSettings& settings,
                                                 Body body) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  require_writable_confidence(settings);
  co_return co_await in_transaction(std::move(lease), kCommitFailure, std::move(body));
}

}  // namespace database::tree
