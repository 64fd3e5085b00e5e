#pragma once

#include "database/pg/connection.hpp"
#include "database/tree/tree_settings.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// The steps that the tree commands share. Each runs on the connection of the command's open
// transaction: it sends its progress text, then its one statement, and fails with
// runtime::CommandError carrying its own text (a refused progress event gives the sender's
// "Error al enviar evento: ..." and no statement is sent).
namespace database::tree {

// The progress text, then one statement (rows discarded); a failure reads prefix + libpq's
// text + "'".
asio::awaitable<void> run_step(pg::Connection& connection, runtime::EventSink& app,
                               std::string_view progress, std::string_view sql,
                               std::string_view error_prefix);

asio::awaitable<void> clear_previous_evaluation(pg::Connection& connection,
                                                runtime::EventSink& app);
asio::awaitable<void> create_j48_tree(pg::Connection& connection, runtime::EventSink& app,
                                      std::string_view table, std::string_view attribute,
                                      std::string_view schema, std::int64_t minimal_objects,
                                      double confidence_factor);
asio::awaitable<void> create_id3_tree(pg::Connection& connection, runtime::EventSink& app,
                                      std::string_view table, std::string_view attribute,
                                      std::string_view schema);
// The tree of the chosen algorithm (ID3 only for exactly "ID3") on table, for the class
// attribute of the settings.
asio::awaitable<void> build_tree(pg::Connection& connection, runtime::EventSink& app,
                                 const TreeSettings& settings, std::string_view table,
                                 std::string_view schema);
asio::awaitable<void> evaluate_table(pg::Connection& connection, runtime::EventSink& app,
                                     std::string_view table, std::string_view schema);
asio::awaitable<void> generate_evaluation_text(pg::Connection& connection, runtime::EventSink& app);
// The valor of every row of textos_evaluacion, concatenated in the order the server returns
// them. A NULL or a value that cannot be read as text fails the step.
asio::awaitable<std::string> get_result_text(pg::Connection& connection, runtime::EventSink& app);

}  // namespace database::tree
