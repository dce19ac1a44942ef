// Credential entry.
#include "decrypt/password.hpp"

#include <span>

#include "platform/terminal.hpp"
#include "platform/unicode.hpp"
#include "protocol/phrase.hpp"

namespace ulno_decrypt::password {

namespace {

using ulno::base::SecretBytes;

constexpr std::string_view kPhrasePrompt = "Recovery phrase: ";
constexpr std::string_view kPasswordPrompt = "Master password: ";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kBadPhrase =
    "recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)";

// A fresh buffer holding `raw` without its trailing CR and LF bytes; `raw`
// is wiped when the caller releases it.
SecretBytes strip_line_ends(const SecretBytes& raw) {
  std::size_t n = raw.size();
  while (n > 0 && (raw[n - 1] == '\r' || raw[n - 1] == '\n')) --n;
  return SecretBytes(raw.span().first(n));
}

}  // namespace

std::expected<Credential, std::string> read_credential(bool recovery) {
  SecretBytes text;
  if (ulno::platform::stdin_is_terminal()) {
    auto line = ulno::platform::read_password_line(recovery ? kPhrasePrompt : kPasswordPrompt);
    if (!line) return std::unexpected("read credential: " + line.error().message());
    // The phrase normaliser and the key derivation take text; a terminal
    // that sends other bytes is refused like such piped input.
    if (!ulno::platform::is_valid_utf8(ulno::base::as_text(*line))) {
      return std::unexpected("read credential: " + std::string(kNotUtf8));
    }
    text = std::move(*line);
  } else {
    auto all = ulno::platform::read_stdin_to_end();
    // Input that is not UTF-8 fails here with "stream did not contain valid
    // UTF-8".
    if (!all) return std::unexpected("read credential from stdin: " + all.error().message());
    text = strip_line_ends(*all);
  }

  if (!recovery) return Credential{Credential::Kind::Password, std::move(text)};

  SecretBytes normalized = ulno_protocol::phrase::normalize_user_phrase(ulno::base::as_text(text));
  if (!ulno_protocol::phrase::is_valid_recovery_phrase(ulno::base::as_text(normalized))) {
    return std::unexpected(std::string(kBadPhrase));
  }
  return Credential{Credential::Kind::Phrase, std::move(normalized)};
}

}  // namespace ulno_decrypt::password
