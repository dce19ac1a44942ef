// Paired extensions of the preferences: an extension paired with the vault,
// its access token and whether the pairing was revoked.
//
// The value of the preference key "paired_extensions" is a JSON array of
// objects, read with the paired-extension dialect of the JSON reader (at most
// 8 open arrays and objects; a leading "-" on a number is skipped):
//
//   [{"extension_id":"ext.web","token_value":"t0k3n","revoked":false,
//     "paired_at":1700000000}]
//
// "extension_id", "token_value" and "revoked" are required; "paired_at" is
// optional but, when present, must be a number (null is WrongType). The first
// member with a key wins. Any failure fails the whole list.
//
// The token is a secret: it lives only in a wiping buffer and never appears in
// an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/secret.hpp"
#include "protocol/json_parser.hpp"
#include "protocol/saved_view.hpp"

namespace ulno_protocol::paired_extension {

using json::Bytes;
using json::ParsedList;
using saved_view::SavedViewError;
using JsonParser = json::BasicJsonParser<json::PairedExtDialect>;
using JsonValue = JsonParser::Value;

struct PairedExtension {
  std::string extension_id;
  ulno::base::SecretBytes token_value;  // UTF-8 text; read with ulno::base::as_text
  bool revoked = false;
  std::optional<std::uint64_t> paired_at;
};

// Reads the array that starts `text` (white space before it allowed); bytes
// after the array are not looked at. `consumed` is the position just after "]".
std::expected<ParsedList<PairedExtension>, SavedViewError> parse_paired_extensions_array(
    Bytes text);

}  // namespace ulno_protocol::paired_extension
