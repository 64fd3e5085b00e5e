/*
 * Verifies the asset table's script hashes against a SHA-256 and Base64 written in this file. The
 * reference is first checked against two known digests. Then every .js entry of the embedded table
 * is read back through get, hashed into the quoted 'sha256-…' form and looked up among
 * table.script_hashes(), whose count must equal the number of scripts. A last test pins the hash
 * of the framework's fixed environment module when the build has it.
 */
#include "context/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A plain SHA-256 (FIPS 180-4) and Base64, written here so the check does not share code with
// the build-time generator that computed the table's hashes.
std::array<std::uint8_t, 32> sha256(std::string_view message) {
  // The standard's 64 round constants, one for each round of the compression loop below.
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  // The initial hash state. Each 64-byte block adds its result into these eight words, and their
  // final values are the digest.
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> data(message.begin(), message.end());
  // The message length in bits, taken before padding. It goes into the last eight bytes, most
  // significant byte first.
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Padding is one 0x80 byte, then zeros until the size is 56 mod 64, leaving room for the 8-byte
  // length. The empty message gives 0x80, 55 zeros and 8 length bytes, which is one block. A
  // 55-byte message puts 0x80 at 55 and adds no zeros.
  data.push_back(0x80);
  while (data.size() % 64 != 56) data.push_back(0);
  for (int i = 7; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
  // Rotate right. Every call passes n between 2 and 25, so the left shift by 32 - n stays below
  // 32.
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < data.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // The first 16 schedule words are the block's bytes read big-endian, four bytes to a word.
      w[i] = std::uint32_t{data[block + 4 * i]} << 24 |
             std::uint32_t{data[block + 4 * i + 1]} << 16 |
             std::uint32_t{data[block + 4 * i + 2]} << 8 | std::uint32_t{data[block + 4 * i + 3]};
    }
    // The other 48 words mix earlier ones. uint32_t sums wrap modulo 2^32, which the algorithm
    // relies on.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The eight working variables shift down one place, with e and a taking the new sums.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const std::uint32_t add[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::array<std::uint8_t, 32> digest{};
  // The digest is the eight state words written big-endian: byte i is byte i % 4, counting from
  // the most significant, of word i / 4.
  for (int i = 0; i < 32; ++i)
    digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string base64(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Ten full groups of three bytes make 40 characters, and the loop leaves i at 30.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  // 32 bytes leave two: three characters and one "=".
  const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
  // The last two bytes give 16 bits, padded to 18, which makes three characters. With the '=' that
  // gives 44 characters in all.
  out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  return out;
}

std::string script_hash(std::string_view content) {
  // "'sha256-" is 8 characters. Adding the 44 Base64 characters and the closing quote gives the 53
  // that the tests check.
  return "'sha256-" + base64(sha256(content)) + "'";
}

TEST(ScriptHashes, ReferenceDigestIsRight) {
  // FIPS 180-4's "abc" example and the empty message (digests as coreutils' sha256sum prints
  // them, in Base64), so a fault in the reference cannot hide one in the table.
  EXPECT_EQ(base64(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(base64(sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// Hashes the bytes that get returns, not the stored entry, so the table must list each script's
// hash by the content it serves.
TEST(ScriptHashes, OnePerScriptOfTheTableFromItsUncompressedBytes) {
  const context::AssetTable table = context::embedded_asset_table();
  const auto hashes = table.script_hashes();
  std::size_t scripts = 0;
  for (const context::AssetEntry& entry : table.entries()) {
    // Only keys ending in .js count. The count check after the loop stops the table from listing
    // more hashes than there are scripts.
    if (!entry.key.ends_with(".js")) continue;
    ++scripts;
    SCOPED_TRACE(std::string(entry.key));
    const auto bytes = table.get(entry.key);
    ASSERT_TRUE(bytes.has_value());
    const std::string expected =
        script_hash(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EXPECT_EQ(expected.size(), 53u);
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), expected), hashes.end());
  }
  // At least one script must exist, or the loop would pass without checking anything.
  EXPECT_GT(scripts, 0u);
  EXPECT_EQ(hashes.size(), scripts);
  for (std::string_view hash : hashes) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='") && hash.size() == 53) << hash;
  }
}

// The page framework's module of public environment values is the known case: its 19 bytes are
// fixed, so its hash is too. The page build writes it only when a page reads public
// environment values; the C++-only page set always has it.
TEST(ScriptHashes, EnvironmentModuleHasTheDigestOfItsNineteenBytes) {
  const context::AssetTable table = context::embedded_asset_table();
  const auto env = table.get("/_app/env.js");
  // A build without this module skips the test rather than failing it.
  if (!env) GTEST_SKIP() << "this page build has no /_app/env.js";
  constexpr std::string_view content = "export const env={}";
  ASSERT_EQ(content.size(), 19u);
  // The stored bytes must equal this literal, so the hash computed from the literal is also the
  // hash of the table's bytes.
  EXPECT_EQ(std::string(env->begin(), env->end()), content);
  const std::string expected = script_hash(content);
  const auto hashes = table.script_hashes();
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), expected), hashes.end()) << expected;
}

}  // namespace
