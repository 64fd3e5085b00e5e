#pragma once

#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The progress texts of the tree commands, as the page receives them.
namespace tree_progress {
inline const std::string kClearing = "Eliminando texto de ejecución anterior...";
inline const std::string kJ48 = "Creando Arbol J48...";
inline const std::string kId3 = "Creando Arbol ID3...";
inline const std::string kEvaluating = "Evaluando Arbol...";
inline const std::string kGenerating = "Generando textos de evaluación...";
inline const std::string kReading = "Obteniendo textos de evaluación...";
inline const std::string kSplitting = "Dividiendo Tabla...";
inline const std::string kTreeTexts = "Creando textos de evaluación para el arbol...";
inline const std::string kPredicting = "Prediciendo valores de la tabla...";
}  // namespace tree_progress

// A database of its own with the db/ schemas installed and two small tables (public.iris, the
// 150 rows of the iris data with the class as text in `clase`, and public.weather, the 14
// nominal rows of the weather data with the class in `play`), and the real commands connected
// to it through database_connect, with the progress texts recorded.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The six arguments every tree command reads, as the page sends them.
  static nlohmann::json settings(const std::string& algorithm, const std::string& table,
                                 const std::string& atribute, const std::string& schema,
                                 std::int64_t minimal_objects = 2, double confidence_factor = 0.25);
  // The settings plus more keys.
  static nlohmann::json with(nlohmann::json settings, const nlohmann::json& more);

  // Opens a new connection for the commands (the old one is dropped), so its statement cache
  // starts empty. Updates pid.
  void reconnect();

  // The statement texts prepared on the commands' connection, in the order they were first
  // sent, leaving out the one of database_connect. Only while no command runs.
  std::vector<std::string> prepared_statements();

  // The rows of textos_evaluacion as they stand, concatenated in insertion order.
  std::string stored_report();

  // Whether the lock is free: a command that needs it answers at once.
  bool lock_is_free();

  // Creates `quoted_name` as a copy of the rows of public.weather or public.iris.
  void copy_table(const std::string& source, const std::string& quoted_name);

  TestDatabase db;
  CommandRunner app;
  std::int32_t pid = 0;  // the server process of the commands' connection
};

}  // namespace testing_support
