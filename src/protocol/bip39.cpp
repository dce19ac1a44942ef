/*
 * Turns a BIP-39 English mnemonic into its entropy. Words are looked up by binary search over the
 * sorted list. parse_mnemonic splits the phrase on single blanks and packs each word's 11-bit
 * index, most significant bit first, into a 33-byte buffer. It then compares the trailing checksum
 * bits with the leading bits of SHA-256 of the entropy bytes.
 */
#include "protocol/bip39.hpp"

#include <algorithm>

#include "platform/crypto.hpp"

namespace ulno_protocol::bip39 {

std::optional<unsigned> word_index(std::string_view word) noexcept {
  // The list is sorted by byte order.
  const auto it = std::lower_bound(kEnglishWords.begin(), kEnglishWords.end(), word);
  if (it == kEnglishWords.end() || *it != word) return std::nullopt;
  return static_cast<unsigned>(it - kEnglishWords.begin());
}

std::optional<ulno::base::SecretBytes> parse_mnemonic(std::string_view phrase) {
  // 24 words of 11 bits: 264 bits, the most we ever hold.
  ulno::base::Zeroizing<std::uint16_t> indexes;
  indexes.reserve(24);
  std::size_t start = 0;
  // Using <= lets the final word run to the end of the phrase. An empty phrase, a doubled blank or
  // a trailing blank each yield an empty word, and its lookup fails.
  while (start <= phrase.size()) {
    std::size_t end = phrase.find(' ', start);
    if (end == std::string_view::npos) end = phrase.size();
    // The count is checked before a 25th word is read, so the buffer never holds more than 24
    // indexes.
    if (indexes.size() == 24) return std::nullopt;
    const auto idx = word_index(phrase.substr(start, end - start));
    if (!idx) return std::nullopt;
    indexes.push_back(static_cast<std::uint16_t>(*idx));
    start = end + 1;
  }
  const std::size_t words = indexes.size();
  // With at most 24 words, this allows exactly 12, 15, 18, 21 or 24. For 12 words: 132 bits, 4
  // checksum bits, 16 entropy bytes. For 24 words: 264 bits, 8 checksum bits, 32 entropy bytes.
  if (words < 12 || words % 3 != 0) return std::nullopt;
  const std::size_t total_bits = words * 11;
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;

  ulno::base::SecretBytes bits(33);  // 264 bits, entropy then checksum
  for (std::size_t w = 0; w < words; ++w) {
    for (std::size_t b = 0; b < 11; ++b) {
      if (indexes[w] & (1u << (10 - b))) {
        const std::size_t pos = w * 11 + b;
        bits[pos / 8] |= static_cast<std::uint8_t>(0x80 >> (pos % 8));
      }
    }
  }
  ulno::base::SecretBytes entropy(std::span<const std::uint8_t>(bits.data(), entropy_bytes));
  const auto digest = ulno::platform::sha256(entropy.span());
  for (std::size_t b = 0; b < checksum_bits; ++b) {
    const std::size_t pos = entropy_bytes * 8 + b;
    const bool want = (digest[b / 8] >> (7 - b % 8)) & 1;
    const bool have = (bits[pos / 8] >> (7 - pos % 8)) & 1;
    if (want != have) return std::nullopt;
  }
  return entropy;
}

}  // namespace ulno_protocol::bip39
