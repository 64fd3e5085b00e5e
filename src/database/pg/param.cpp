/*
 * Builds each Param's type OID and binary bytes from a C++ value: integers and floats as
 * big-endian bytes, bool as one byte, text as its raw bytes, and NULL as empty bytes with the null
 * flag set.
 */
#include "database/pg/param.hpp"

#include "database/pg/type_oids.hpp"

#include <bit>
#include <cstring>

namespace pg {
namespace {

// The wire order is big-endian whatever the host's order is.
template <typename Unsigned>
std::string big_endian(Unsigned value) {
  // The least significant byte is written last, so 0x0102 as a uint16 gives the bytes 0x01, 0x02.
  std::string out(sizeof value, '\0');
  for (std::size_t i = 0; i < sizeof value; ++i)
    out[sizeof value - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

}  // namespace

Param::Param(std::string_view text) : Param(oid::text, std::string(text), false) {}

// Casting to the unsigned type of the same width keeps the two's-complement bits, so -1 as int16
// sends 0xFF 0xFF.
Param::Param(std::int16_t value)
    : Param(oid::int2, big_endian(static_cast<std::uint16_t>(value)), false) {}

Param::Param(std::int32_t value)
    : Param(oid::int4, big_endian(static_cast<std::uint32_t>(value)), false) {}

Param::Param(std::int64_t value)
    : Param(oid::int8, big_endian(static_cast<std::uint64_t>(value)), false) {}

// bit_cast sends the IEEE bit pattern unchanged.
Param::Param(float value)
    : Param(oid::float4, big_endian(std::bit_cast<std::uint32_t>(value)), false) {}

Param::Param(double value)
    : Param(oid::float8, big_endian(std::bit_cast<std::uint64_t>(value)), false) {}

Param::Param(bool value) : Param(oid::boolean, std::string(1, value ? '\1' : '\0'), false) {}

Param Param::null(Oid type) {
  return Param(type, std::string(), true);
}

}  // namespace pg
