#include "args/name.hpp"

namespace args {
namespace {

// Names up to this many bytes are shown whole; a longer one (a pasted text, a file's whole first
// line) by its beginning, so the refusal stays readable.
constexpr std::size_t kShownBytes = 128;

std::string shown_name(std::string_view name) {
  if (name.size() <= kShownBytes) return quoted_text(name);
  std::size_t end = kShownBytes;
  // Never cut inside a character: step back over UTF-8 continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return quoted_text(name.substr(0, end)) + "…";
}

}  // namespace

NameTooLong::NameTooLong(std::string name)
    : ReasonError(name_too_long_text(name, "")), name_(std::move(name)) {}

void check_name_length(std::string_view name) {
  if (!name_fits(name)) throw NameTooLong(std::string(name));
}

std::string name_too_long_text(std::string_view name, std::string_view origin) {
  std::string text = "El nombre " + shown_name(name);
  if (!origin.empty()) text += " " + std::string(origin);
  return text + " es demasiado largo: ocupa " + std::to_string(name.size()) +
         " bytes y PostgreSQL admite como máximo " + std::to_string(kMaxNameBytes) +
         " bytes por nombre.";
}

}  // namespace args
