/*
 * Serves lookups over a static, key-sorted array of Brotli blobs. The constructor only checks the
 * key order. find binary-searches that order, and get hands the found blob to decompress, which
 * returns a fresh buffer or nothing on any decode failure. Equality compares keys, compressed
 * bytes and script hashes by content.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace context {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Streams into a buffer that starts at the compressed size and doubles, so small files cost one
// allocation and the largest a handful, without trusting any size stored beside the data.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed) {
  // The unique_ptr destroys the decoder on every return, including the early nullopt ones.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder{
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
  if (!decoder) throw std::bad_alloc();
  // With 1000 compressed bytes the buffer starts at 1000 and grows to 2000, 4000 and so on while
  // the decoder asks for room; the floor of 64 keeps tiny blobs from doubling many times.
  std::vector<std::uint8_t> out(std::max<std::size_t>(compressed.size(), 64));
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The call shrank available_out by what it wrote, so this is the running total that the next
    // pass resumes from after a resize.
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // trailing garbage after the stream
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {
  // The comparator flags the first pair that is not strictly increasing, so duplicates and
  // misordered keys are both refused, while empty or one-entry tables pass.
  const bool sorted_unique = std::adjacent_find(entries.begin(), entries.end(),
                                                [](const AssetEntry& a, const AssetEntry& b) {
                                                  return a.key >= b.key;
                                                }) == entries.end();
  if (!sorted_unique) throw std::invalid_argument("asset table keys are not sorted and unique");
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), key,
                       [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound lands on the first key not below the query, which may be a larger key, hence the
  // equality check.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const {
  return find(key);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(entry->compressed);
}

bool operator==(const AssetTable& a, const AssetTable& b) {
  return std::equal(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
                    [](const AssetEntry& x, const AssetEntry& y) {
                      return x.key == y.key && std::equal(x.compressed.begin(), x.compressed.end(),
                                                          y.compressed.begin(), y.compressed.end());
                    }) &&
         std::equal(a.script_hashes_.begin(), a.script_hashes_.end(), b.script_hashes_.begin(),
                    b.script_hashes_.end());
}

}  // namespace context
