/*
 * Splits a run report of comma-separated "name:value" items into Info records. It throws a
 * CommandError naming the first empty or colon-less item.
 */
#include "database/clustering/run_report.hpp"

#include "runtime/command_error.hpp"

#include <string>

namespace database::clustering {
namespace {

constexpr std::string_view kUnreadable = "Error al leer el resultado de K-means: '";

}  // namespace

std::vector<Info> parse_run_report(std::string_view text) {
  std::vector<Info> items;
  std::size_t start = 0;
  // position counts items from 1 and is used only in the empty-item message.
  for (int position = 1;; ++position) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma - start);
    // An empty report, a doubled comma or a trailing comma yields an empty piece: "a:1," fails at
    // item 2.
    if (piece.empty())
      throw runtime::CommandError(std::string(kUnreadable) + "el elemento " +
                                  std::to_string(position) + " está vacío'");
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos)
      throw runtime::CommandError(std::string(kUnreadable) + "el elemento \"" + std::string(piece) +
                                  "\" no tiene \":\"'");
    // Only the text between the first and second colon is the value, so "k:3:x" gives name "k",
    // value "3". With no second colon, substr runs to the piece's end.
    const std::size_t second = piece.find(':', colon + 1);
    items.push_back(Info{std::string(piece.substr(0, colon)),
                         std::string(piece.substr(colon + 1, second - colon - 1))});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace database::clustering
