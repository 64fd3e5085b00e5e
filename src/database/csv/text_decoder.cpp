#include "database/csv/text_decoder.hpp"

#include "database/csv/byte_order_mark.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace database::csv {
namespace {

constexpr std::size_t kPivotSize = 4096;

// The ICU converter that decodes like the WHATWG decoder of that name. WHATWG's GBK decoder is
// its gb18030 decoder and its Big5 carries the Hong Kong extensions; the ICU converters named
// "GBK" and "Big5" are the narrower Microsoft code pages. ICU's "Shift_JIS" is the Windows table,
// which is WHATWG's too.
std::string icu_converter_name(std::string_view whatwg_name) {
  if (whatwg_name == "GBK") return "gb18030";
  if (whatwg_name == "Big5") return "Big5-HKSCS";
  return std::string(whatwg_name);
}

// What a lone byte 0x80 means where ICU's table and the WHATWG decoder differ: WHATWG's gb18030
// decoder reads it as the euro sign and its Shift_JIS decoder as U+0080; ICU calls it malformed.
// Zero where both agree.
UChar lone_0x80_meaning(std::string_view whatwg_name) {
  if (whatwg_name == "GBK") return 0x20AC;
  if (whatwg_name == "Shift_JIS") return 0x0080;
  return 0;
}

// ICU's own substitution writes U+001A for a single bad byte in several multi-byte code pages;
// the decoders we follow always write U+FFFD, once per malformed sequence. The context is the
// converter's lone_0x80_meaning, stored in the pointer's value.
void write_replacement(const void* context, UConverterToUnicodeArgs* args, const char* bytes,
                       int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  const auto meaning_of_0x80 = static_cast<UChar>(reinterpret_cast<std::uintptr_t>(context));
  UChar replacement = 0xFFFD;
  if (meaning_of_0x80 != 0 && length == 1 && static_cast<unsigned char>(bytes[0]) == 0x80)
    replacement = meaning_of_0x80;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

UConverter* open_converter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status))
    throw std::runtime_error("no se pudo abrir el decodificador " + name + ": " +
                             u_errorName(status));
  return converter;
}

}  // namespace

struct TextDecoder::Converters {
  explicit Converters(std::string_view whatwg_name)
      : source(open_converter(icu_converter_name(whatwg_name))), utf8(open_converter("UTF-8")) {
    UErrorCode status = U_ZERO_ERROR;
    const auto context =
        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(lone_0x80_meaning(whatwg_name)));
    ucnv_setToUCallBack(source, write_replacement, context, nullptr, nullptr, &status);
    pivot_source = pivot_target = pivot.data();
  }
  ~Converters() {
    ucnv_close(source);
    ucnv_close(utf8);
  }
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;

  UConverter* source;
  UConverter* utf8;
  // Text decoded but not yet written as UTF-8 stays here between blocks.
  std::array<UChar, kPivotSize> pivot{};
  UChar* pivot_source;
  UChar* pivot_target;
  bool started = false;
};

TextDecoder::TextDecoder(std::unique_ptr<Converters> converters, std::size_t mark_length)
    : converters_(std::move(converters)), mark_length_(mark_length) {}
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;
TextDecoder::~TextDecoder() = default;

TextDecoder TextDecoder::for_file(std::string_view start, EncodingFrontend encoding) {
  if (const auto mark = byte_order_mark(start))
    return TextDecoder(std::make_unique<Converters>(mark->encoding), mark->length);
  return TextDecoder(std::make_unique<Converters>(preview_decoder(encoding)), 0);
}

void TextDecoder::decode(std::string_view bytes, bool last, std::string& out) {
  Converters& c = *converters_;
  // ICU refuses a null source even for no bytes, and an empty view may carry one.
  static constexpr char kNoBytes = 0;
  const char* source = bytes.empty() ? &kNoBytes : bytes.data();
  const char* const source_end = source + bytes.size();
  std::array<char, 16 * 1024> target_buffer;
  for (;;) {
    char* target = target_buffer.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(c.utf8, c.source, &target, target_buffer.data() + target_buffer.size(), &source,
                   source_end, c.pivot.data(), &c.pivot_source, &c.pivot_target,
                   c.pivot.data() + c.pivot.size(), !c.started, last, &status);
    c.started = true;
    out.append(target_buffer.data(), target);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("fallo al decodificar el archivo: ") +
                               u_errorName(status));
    return;
  }
}

}  // namespace database::csv
