#pragma once

#include "database/mod/connection_state.hpp"
#include "database/tree/tree_settings.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

// The five classification commands. Each builds a decision tree on the training table through
// the functions of algoritmos_arbol (C4.5 unless the algorithm is exactly "ID3"), inside one
// transaction under the connection lock, and yields the report those functions leave in
// algoritmos_arbol.textos_evaluacion. Failures throw runtime::CommandError with the text of the
// step that failed.
namespace database::tree {

// Evaluates the tree on its own training table.
asio::awaitable<std::string> evaluation_training_table(ConnectionTurn turn, runtime::EventSink& app,
                                                       TreeSettings settings);

// Splits the table (percentage % for training) into algoritmos_arbol_datos, builds the tree on
// the training part and evaluates it on the test part.
asio::awaitable<std::string> evaluation_percentage_split(ConnectionTurn turn,
                                                         runtime::EventSink& app,
                                                         TreeSettings settings,
                                                         std::int64_t percentage);

// Cross-validates the algorithm over the table with fold_number folds; builds no tree itself.
asio::awaitable<std::string> evaluation_crossfold_validation(ConnectionTurn turn,
                                                             runtime::EventSink& app,
                                                             TreeSettings settings,
                                                             std::int64_t fold_number);

// Evaluates the tree on another table.
asio::awaitable<std::string> evaluation_specific_table(ConnectionTurn turn, runtime::EventSink& app,
                                                       TreeSettings settings, TableRef evaluation);

// Reports the tree and predicts the class of another table's rows, listing instances_amount of
// them (passed to the database unchanged).
asio::awaitable<std::string> predict_table_values(ConnectionTurn turn, runtime::EventSink& app,
                                                  TreeSettings settings, TableRef evaluation,
                                                  std::int64_t instances_amount);

}  // namespace database::tree
