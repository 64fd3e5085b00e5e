// The CSV preview's reading: the text decoder of every encoding of the list, the record reader,
// and the preview itself on a file of the same bytes. Both pieces promise the same result
// however their input is cut, which the target checks against the whole-input result.
//
// Input: one byte choosing the encoding, one the delimiter, one the quote, one the cuts; the
// rest is the file.

#include "database/csv/csv_record_reader.hpp"
#include "database/csv/encoding_frontend.hpp"
#include "database/csv/get_csv_first_rows.hpp"
#include "database/csv/text_decoder.hpp"
#include "fuzz/fuzz_check.hpp"
#include "runtime/command_error.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using database::csv::CsvRecord;
using database::csv::CsvRecordReader;
using database::csv::EncodingFrontend;
using database::csv::TextDecoder;

// Piece lengths from one seed byte, so each input always cuts the same way. Empty pieces come
// up too: the preview hands the decoder an empty last block.
class Cuts {
 public:
  explicit Cuts(std::uint8_t seed) : state_(seed * 2654435761U + 1U) {}
  std::size_t next(std::size_t left) {
    state_ = state_ * 1103515245U + 12345U;
    const std::size_t most = (state_ >> 16) % 4 == 0 ? 64 : 8;
    return std::min(left, static_cast<std::size_t>((state_ >> 8) % (most + 1)));
  }

 private:
  std::uint32_t state_;
};

std::vector<std::string_view> cut(std::string_view text, std::uint8_t seed) {
  Cuts cuts(seed);
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t n = cuts.next(text.size());
    pieces.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return pieces;
}

std::string decode(std::string_view file, EncodingFrontend encoding, std::uint8_t seed) {
  TextDecoder decoder = TextDecoder::for_file(file.substr(0, 3), encoding);
  const std::string_view body = file.substr(decoder.mark_length());
  std::string text;
  if (seed == 0) {
    decoder.decode(body, true, text);
    return text;
  }
  for (std::string_view piece : cut(body, seed)) decoder.decode(piece, false, text);
  decoder.decode({}, true, text);
  return text;
}

struct Record {
  CsvRecord fields;
  std::uint64_t line;
  bool operator==(const Record&) const = default;
};

std::vector<Record> records(std::string_view text, char delimiter, char quote, std::uint8_t seed) {
  CsvRecordReader reader(delimiter, quote);
  std::vector<Record> out;
  const auto pieces = seed == 0 ? std::vector<std::string_view>{text} : cut(text, seed);
  for (std::string_view piece : pieces)
    while (auto record = reader.next(piece))
      out.push_back({std::move(*record), reader.record_line()});
  if (auto record = reader.finish()) out.push_back({std::move(*record), reader.record_line()});
  return out;
}

// One in-memory file for the whole run, reached by a path as the page names a file.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz.csv", MFD_CLOEXEC)) {
    fuzz::require(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& holding(std::string_view bytes) {
    fuzz::require(ftruncate(fd_, 0) == 0, "ftruncate");
    fuzz::require(pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
                  "pwrite");
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

void check_preview(std::string_view file, EncodingFrontend encoding, char delimiter, char quote,
                   const std::vector<Record>& whole) {
  static MemoryFile memory;
  std::vector<std::vector<std::string>> rows;
  try {
    rows = database::csv::get_csv_first_rows(memory.holding(file), std::string(1, delimiter),
                                             std::string(1, quote), encoding);
  } catch (const runtime::CommandError& e) {
    fuzz::require(fuzz::is_utf8(e.what()), "a preview refusal that is not UTF-8");
    return;
  }
  // The preview reads only what its rows need; they must be the whole file's first records.
  fuzz::require(!rows.empty() && rows.size() <= database::csv::kPreviewRecords + 1,
                "a preview of the wrong length");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool empty_file_header = i == 0 && whole.empty() && rows[0].empty();
    fuzz::require(empty_file_header || (i < whole.size() && rows[i] == whole[i].fields),
                  "a preview row that is not the file's record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto encoding = static_cast<EncodingFrontend>(data[0] % database::csv::kEncodingCount);
  // What the page can send as a one-byte delimiter or quote: an ASCII character.
  const char delimiter = static_cast<char>(data[1] & 0x7F);
  const char quote = static_cast<char>(data[2] & 0x7F);
  const std::uint8_t seed = data[3];
  const std::string_view file(reinterpret_cast<const char*>(data) + 4, size - 4);

  const std::string text = decode(file, encoding, 0);
  fuzz::require(fuzz::is_utf8(text), "decoded text that is not UTF-8");
  fuzz::require(decode(file, encoding, seed) == text, "decoding depends on where blocks end");

  const std::vector<Record> whole = records(text, delimiter, quote, 0);
  fuzz::require(records(text, delimiter, quote, seed) == whole,
                "records depend on where the text is cut");

  check_preview(file, encoding, delimiter, quote, whole);
  return 0;
}
