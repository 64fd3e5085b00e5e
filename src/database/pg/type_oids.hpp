#pragma once

#include <postgres_ext.h>

// Type numbers of the built-in types we decode. They are fixed in the server's catalogue
// (pg_type.dat) and never change between versions; extension types such as citext have no fixed
// number and are looked up by name on each connection instead.
namespace pg::oid {

inline constexpr Oid boolean = 16;
inline constexpr Oid bytea = 17;
inline constexpr Oid internal_char = 18;  // "char", one byte
inline constexpr Oid name = 19;
inline constexpr Oid int8 = 20;
inline constexpr Oid int2 = 21;
inline constexpr Oid int4 = 23;
inline constexpr Oid text = 25;
inline constexpr Oid oid = 26;
inline constexpr Oid float4 = 700;
inline constexpr Oid float8 = 701;
inline constexpr Oid unknown = 705;
inline constexpr Oid bpchar = 1042;
inline constexpr Oid varchar = 1043;
inline constexpr Oid date = 1082;
inline constexpr Oid timestamp = 1114;
inline constexpr Oid numeric = 1700;
inline constexpr Oid uuid = 2950;

}  // namespace pg::oid
