// Credential entry: the master password or the 24-word recovery phrase, read
// from the terminal with echo off, or from standard input read to its end
// when that is not a terminal (then without a prompt). No option, variable or
// file name carries the credential.
//
// Piped input loses every trailing CR and LF, in any number and mix, and
// nothing else ("pw \r\n\n" gives "pw "). A recovery phrase is normalised
// and must then be a valid 24-word BIP-39 English mnemonic, so a typo is
// reported before the slow key derivation. A wrong but well-formed
// credential is only found when unlocking.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace ulno_decrypt::password {

struct Credential {
  enum class Kind : std::uint8_t {
    Password,  // exactly as read, after the line-end stripping
    Phrase,    // the normalised recovery phrase
  };
  Kind kind = Kind::Password;
  ulno::base::SecretBytes text;  // wiped on release

  std::string_view view() const noexcept { return ulno::base::as_text(text); }
};

// Prompts "Recovery phrase: " (recovery) or "Master password: " on standard
// error when standard input is a terminal. Errors are messages without prefix
// or line feed, and never contain the credential:
//   "read credential: {}"                 the terminal read failed
//   "read credential from stdin: {}"      stdin unreadable or not UTF-8
//   "recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)"
// Every buffer that held the credential is wiped, on every path.
std::expected<Credential, std::string> read_credential(bool recovery);

}  // namespace ulno_decrypt::password
