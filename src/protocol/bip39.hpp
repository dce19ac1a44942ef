// BIP-39 mnemonics against the English word list.
//
// A mnemonic of 12, 15, 18, 21 or 24 words, separated by single blanks,
// encodes 11 bits a word: the entropy followed by the first (entropy bits/32)
// bits of SHA-256(entropy) as a checksum. "abandon" is word 0, "zoo" 2047.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/secret.hpp"

namespace ulno_protocol::bip39 {

extern const std::array<std::string_view, 2048> kEnglishWords;

// Index of a word in the English list, or nullopt.
std::optional<unsigned> word_index(std::string_view word) noexcept;

// Parses a mnemonic of words separated by single blanks (the normalised form)
// and returns its entropy, or nullopt for an unknown word, a word count not in
// {12, 15, 18, 21, 24}, or a bad checksum. The entropy is a secret.
std::optional<ulno::base::SecretBytes> parse_mnemonic(std::string_view phrase);

}  // namespace ulno_protocol::bip39
