#pragma once

#include <string>
#include <string_view>

namespace context {

// Percent-decodes `path`; a "%" not followed by two hex digits stays as it is. Byte sequences that
// are not UTF-8 become U+FFFD, one per maximal ill-formed subpart (the WHATWG and Unicode rule).
std::string percent_decode_lossy(std::string_view path);

// The asset key a request path names, before any fallback: one trailing "/" dropped, decoded,
// the empty path taken as "index.html", the first character dropped, "/" put in front.
std::string request_key(std::string_view request_path);

}  // namespace context
