// Normalisation of a typed recovery phrase and the 24-word check.
//
// The walk over the NFKD code points keeps one pending-space mark: white space
// sets it only once something has been written, and the next other code point
// flushes it as a single U+0020. So " \u3000Abandon\t\nABOUT " becomes
// "abandon about".
#include "protocol/phrase.hpp"

#include "platform/unicode.hpp"
#include "protocol/bip39.hpp"

namespace ulno_protocol::phrase {

namespace {
constexpr std::size_t kRecoveryEntropyBytes = 32;  // 24 words: 256 bits of entropy
}  // namespace

ulno::base::SecretBytes normalize_user_phrase(std::string_view text) {
  ulno::base::SecretBytes out;
  out.reserve(text.size());
  // Text that is not UTF-8 breaks the caller's contract; it gives empty text,
  // which no phrase check accepts.
  auto decomposed = ulno::platform::decompose_nfkd(text);
  if (!decomposed) return out;

  bool wrote = false;
  bool space_pending = false;
  for (char32_t cp : *decomposed) {
    if (ulno::platform::is_white_space(cp)) {
      space_pending = wrote;
      continue;
    }
    if (space_pending) {
      out.push_back(' ');
      space_pending = false;
    }
    if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
    ulno::platform::append_utf8(out, cp);
    wrote = true;
  }
  return out;
}

bool is_valid_recovery_phrase(std::string_view normalized) {
  const auto entropy = bip39::parse_mnemonic(normalized);
  return entropy.has_value() && entropy->size() == kRecoveryEntropyBytes;
}

}  // namespace ulno_protocol::phrase
