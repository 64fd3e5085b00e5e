#pragma once

#include "database/csv/encoding_frontend.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace database::csv {

// How many records after the header row the preview shows.
inline constexpr std::size_t kPreviewRecords = 10;

// How much text (UTF-8 bytes, line ends included) the preview reads for its header row and
// records together. It bounds the time and memory of any preview, however its file is made, and
// keeps the answer small enough to reach the page even when every byte must be escaped in JSON.
inline constexpr std::uint64_t kPreviewTextLimit = 16 * 1024 * 1024;

// The preview of a CSV file: its header row's fields, then at most ten records, each with as
// many fields as the header. Reads and decodes only the blocks of the file that those rows need,
// so the answer is the one a whole-file read gives while time and memory stay those of the first
// rows. Runs on the calling thread and blocks it. Only a regular file is read, and more text
// than kPreviewTextLimit ends the preview, so a record (the header row among them) longer than
// that does too. Failures throw runtime::CommandError with the page's text.
std::vector<std::vector<std::string>> get_csv_first_rows(const std::string& file_path,
                                                         const std::string& delimiter,
                                                         const std::string& quote,
                                                         EncodingFrontend encoding);

}  // namespace database::csv
