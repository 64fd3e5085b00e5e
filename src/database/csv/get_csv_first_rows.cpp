#include "database/csv/get_csv_first_rows.hpp"

#include "database/csv/csv_record_reader.hpp"
#include "database/csv/decoded_file.hpp"
#include "runtime/command_error.hpp"

#include <optional>
#include <string_view>

namespace database::csv {
namespace {

[[noreturn]] void fail(const std::string& text) {
  throw runtime::CommandError(text);
}

[[noreturn]] void fail_reading(const FileReadError& e) {
  fail("Error leyendo el archivo: '" + std::string(e.what()) + "'");
}

std::string limit_text(const CsvTextLimitReached& e) {
  return "la vista previa supera el límite de " +
         std::to_string(kPreviewTextLimit / (1024 * 1024)) + " MiB de texto (línea " +
         std::to_string(e.line()) + ")";
}

// Pulls records out of the decoded file, reading more of it only when the text in hand holds no
// complete record.
class RecordSource {
 public:
  RecordSource(DecodedFile& file, char delimiter, char quote)
      : file_(file), reader_(delimiter, quote, kPreviewTextLimit) {}

  std::optional<CsvRecord> next() {
    for (;;) {
      if (auto record = reader_.next(pending_)) return record;
      if (ended_) return std::nullopt;
      try {
        if (!file_.next(text_)) {
          ended_ = true;
          return reader_.finish();
        }
      } catch (const FileReadError& e) {
        fail_reading(e);
      }
      pending_ = text_;
    }
  }

  std::uint64_t record_line() const { return reader_.record_line(); }

 private:
  DecodedFile& file_;
  CsvRecordReader reader_;
  std::string text_;
  std::string_view pending_;
  bool ended_ = false;
};

}  // namespace

std::vector<std::vector<std::string>> get_csv_first_rows(const std::string& file_path,
                                                         const std::string& delimiter,
                                                         const std::string& quote,
                                                         EncodingFrontend encoding) {
  // The file is opened and its first block read before the delimiter is looked at, so a missing
  // file is reported first, as when the whole file is read up front.
  std::optional<DecodedFile> file;
  try {
    file.emplace(file_path, encoding);
  } catch (const FileReadError& e) {
    fail_reading(e);
  }

  // Lengths in bytes: one non-ASCII character is more than one.
  if (delimiter.size() > 1) fail("El delimitador debe ser un solo caracter");
  if (delimiter.empty()) fail("Delimitador no valido");
  if (quote.size() != 1) fail("Comillas no validas");

  RecordSource records(*file, delimiter[0], quote[0]);
  std::vector<std::vector<std::string>> rows;
  try {
    // An empty file has a header row without fields.
    rows.push_back(records.next().value_or(CsvRecord{}));
  } catch (const CsvTextLimitReached& e) {
    fail("Error obteniendo headers del archivo CSV: '" + limit_text(e) + "'");
  }
  const std::size_t field_count = rows.front().size();

  for (std::size_t number = 1; number <= kPreviewRecords; ++number) {
    std::optional<CsvRecord> record;
    try {
      record = records.next();
    } catch (const CsvTextLimitReached& e) {
      fail("Error leyendo la fila " + std::to_string(number) + ": '" + limit_text(e) + "'");
    }
    if (!record) break;
    if (record->size() != field_count)
      fail("Error leyendo la fila " + std::to_string(number) + ": 'se encontró un registro con " +
           std::to_string(record->size()) + " campos, pero el encabezado tiene " +
           std::to_string(field_count) + " campos (línea " + std::to_string(records.record_line()) +
           ")'");
    rows.push_back(std::move(*record));
  }
  return rows;
}

}  // namespace database::csv
