// Normalisation of a typed recovery phrase: NFKD, White_Space runs collapsed
// to one U+0020 and trimmed, ASCII capitals lowered (no other letter changes).
// "  Abandon\u3000ABOUT\t\n zoo  " becomes "abandon about zoo".
#pragma once

#include <string_view>

#include "base/secret.hpp"

namespace ulno_protocol::phrase {

// Never fails; white space alone gives empty text.
// REQUIRES: text is valid UTF-8 (the credential reader guarantees it).
ulno::base::SecretBytes normalize_user_phrase(std::string_view text);

// True when the normalised phrase is a valid 24-word BIP-39 English mnemonic.
bool is_valid_recovery_phrase(std::string_view normalized);

}  // namespace ulno_protocol::phrase
