#pragma once

#include "database/csv/encoding_frontend.hpp"

#include <string>
#include <vector>

namespace database::csv {

// How many records after the header row the preview shows.
inline constexpr std::size_t kPreviewRecords = 10;

// The preview of a CSV file: its header row's fields, then at most ten records, each with as
// many fields as the header. Reads and decodes only the blocks of the file that those rows need,
// so the answer is the one a whole-file read gives while time and memory stay those of the first
// rows. Runs on the calling thread and blocks it. Failures throw runtime::CommandError with the
// page's text.
std::vector<std::vector<std::string>> get_csv_first_rows(const std::string& file_path,
                                                         const std::string& delimiter,
                                                         const std::string& quote,
                                                         EncodingFrontend encoding);

}  // namespace database::csv
