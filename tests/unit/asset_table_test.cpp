/*
 * Checks the embedded images by parsing their headers with small big- and little-endian readers.
 * The logo is read as a PNG. The group logo is read as a JPEG by walking its marker segments. The
 * favicon is read as an ICO directory of three bitmaps. file() fetches each asset from one table
 * built on first use.
 */
#include "context/asset_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> file(const char* key) {
  // Built on the first call and shared by every test in this binary.
  static const context::AssetTable table = context::embedded_asset_table();
  auto bytes = table.get(key);
  // A missing key fails the test here and yields an empty vector, which each test's size assertion
  // then stops on.
  EXPECT_TRUE(bytes.has_value()) << key;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The first byte is the highest; at() throws on an index past the end rather than reading beyond
  // it.
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 |
         std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
         std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Low byte first. Example: the bytes 0x03 0x00 give 3.
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

TEST(StaticFiles, LogoIsA1280SquareRgbaPngNotInterlaced) {
  const auto png = file("/images/logo.png");
  // Large enough that every index read below, up to 28, lies inside the file.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  EXPECT_EQ(be32(png, 12), 0x49484452u);  // "IHDR" comes first
  EXPECT_EQ(be32(png, 16), 1280u);
  EXPECT_EQ(be32(png, 20), 1280u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
  EXPECT_EQ(png[28], 0);  // not interlaced
}

TEST(StaticFiles, GroupLogoIsABaselineJfifJpegOf1024By571) {
  const auto jpg = file("/images/korvis.jpg");
  ASSERT_GT(jpg.size(), 20u);
  EXPECT_EQ(jpg[0], 0xFF);
  EXPECT_EQ(jpg[1], 0xD8);
  // Walk the markers up to the frame header.
  std::size_t at = 2;
  bool jfif = false;
  // Each segment must start with 0xFF. Anything else before a frame header ends the walk, and the
  // FAIL after the loop reports it.
  while (at + 4 < jpg.size() && jpg[at] == 0xFF) {
    const std::uint8_t marker = jpg[at + 1];
    // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
    // length below.
    const std::size_t length = std::size_t{jpg[at + 2]} << 8 | jpg[at + 3];
    if (marker == 0xE0) {
      // The five bytes after the length must be the text JFIF and a zero, followed by the version
      // bytes 1 and 1.
      jfif = std::string(jpg.begin() + at + 4, jpg.begin() + at + 9) == std::string("JFIF\0", 5) &&
             jpg[at + 9] == 1 && jpg[at + 10] == 1;
    }
    if (marker == 0xC2) FAIL() << "progressive, not baseline";
    if (marker == 0xC0) {
      EXPECT_EQ(jpg[at + 4], 8);                                      // precision
      EXPECT_EQ(std::size_t{jpg[at + 5]} << 8 | jpg[at + 6], 571u);   // height
      EXPECT_EQ(std::size_t{jpg[at + 7]} << 8 | jpg[at + 8], 1024u);  // width
      EXPECT_EQ(jpg[at + 9], 3);                                      // components
      EXPECT_TRUE(jfif) << "no JFIF 1.01 segment before the frame";
      // The test ends at the first frame header; later segments are never read.
      return;
    }
    at += 2 + length;
  }
  FAIL() << "no baseline frame header";
}

// An ICO container despite the name: 48, 32 and 16 pixel 32-bit bitmaps with 40-byte headers
// and their transparency masks, in this order.
TEST(StaticFiles, FaviconIsAnIcoOfThreeBitmaps) {
  const auto ico = file("/favicon.png");
  // A six-byte header and three 16-byte directory entries must be present before any entry is
  // read.
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  ASSERT_EQ(le16(ico, 4), 3);
  const unsigned sizes[] = {48, 32, 16};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sizes[i]);
    // Entries start at 6, 22 and 38.
    const std::size_t dir = 6 + 16 * i;
    EXPECT_EQ(ico[dir], sizes[i]);
    EXPECT_EQ(ico[dir + 1], sizes[i]);
    EXPECT_EQ(le16(ico, dir + 6), 32);
    const std::uint32_t bytes = le32(ico, dir + 8);
    const std::uint32_t offset = le32(ico, dir + 12);
    // ASSERT, so the reads at `offset` below only happen when the whole bitmap lies inside the
    // file.
    ASSERT_LE(std::size_t{offset} + bytes, ico.size());
    EXPECT_EQ(le32(ico, offset), 40u);               // BITMAPINFOHEADER
    EXPECT_EQ(le32(ico, offset + 4), sizes[i]);      // width
    EXPECT_EQ(le32(ico, offset + 8), 2 * sizes[i]);  // height counts the mask
    EXPECT_EQ(le16(ico, offset + 14), 32);           // bits per pixel
    // Each mask row is padded to whole 4-byte words: a 48-pixel row takes (48 + 31) / 32 * 4 = 8
    // bytes, while 32- and 16-pixel rows take 4.
    const std::uint32_t mask_row = (sizes[i] + 31) / 32 * 4;
    // Example for 16 pixels: 40 + 16 * 16 * 4 + 4 * 16 = 40 + 1024 + 64 = 1128 bytes.
    EXPECT_EQ(bytes, 40 + sizes[i] * sizes[i] * 4 + mask_row * sizes[i]);
  }
}

}  // namespace
