// Conversion of the "paired_extensions" array; the format is in
// paired_extension.hpp.
#include "protocol/paired_extension.hpp"

#include <utility>

namespace ulno_protocol::paired_extension {

namespace {

using JsonObject = JsonValue::Object;

// Both the list and its items report errors as SavedViewError, the error type shared with the
// saved-view reader.
constexpr auto fail(SavedViewError e) noexcept {
  return std::unexpected(e);
}

// The first member whose key equals `key` byte for byte.
const JsonValue* find(const JsonObject& members, std::string_view key) noexcept {
  for (const auto& m : members) {
    if (json::text_of(m.key) == key) return &m.value;
  }
  return nullptr;
}

// An absent key gives MissingField; a key present with any non-string value gives WrongType.
std::expected<const json::JsonString*, SavedViewError> req_string(const JsonObject& members,
                                                                  std::string_view key) noexcept {
  const JsonValue* v = find(members, key);
  if (v == nullptr) return fail(SavedViewError::MissingField);
  const json::JsonString* s = v->as_string();
  if (s == nullptr) return fail(SavedViewError::WrongType);
  return s;
}

std::expected<PairedExtension, SavedViewError> paired_extension_from_json(const JsonValue& value) {
  const JsonObject* members = value.as_object();
  if (members == nullptr) return fail(SavedViewError::WrongType);
  // An empty object is MissingField before any key is looked up.
  if (members->empty()) return fail(SavedViewError::MissingField);
  PairedExtension ext;
  auto id = req_string(*members, "extension_id");
  if (!id) return fail(id.error());
  ext.extension_id.assign(json::text_of(**id));
  auto token = req_string(*members, "token_value");
  if (!token) return fail(token.error());
  // The token is cloned into its own buffer, because the parsed tree holding the original is
  // dropped when parse_paired_extensions_array returns.
  ext.token_value = (*token)->clone();
  const JsonValue* revoked = find(*members, "revoked");
  if (revoked == nullptr) return fail(SavedViewError::MissingField);
  // "revoked" must be a JSON boolean; null or a number is WrongType.
  if (revoked->as_bool() == nullptr) return fail(SavedViewError::WrongType);
  ext.revoked = *revoked->as_bool();
  if (const JsonValue* paired_at = find(*members, "paired_at"); paired_at != nullptr) {
    if (paired_at->as_number() == nullptr) return fail(SavedViewError::WrongType);
    // Numbers in this dialect are unsigned magnitudes, so "paired_at":-5 is stored as 5.
    ext.paired_at = *paired_at->as_number();
  }
  return ext;
}

}  // namespace

std::expected<ParsedList<PairedExtension>, SavedViewError> parse_paired_extensions_array(
    Bytes text) {
  JsonParser parser(text);
  auto value = parser.parse_value();
  // Every parser failure, whatever its cause, is reported as Malformed.
  if (!value) return fail(SavedViewError::Malformed);
  const JsonValue::Array* items = value->as_array();
  if (items == nullptr) return fail(SavedViewError::WrongType);
  ParsedList<PairedExtension> out;
  out.items.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto ext = paired_extension_from_json(item);
    // The first item that fails conversion fails the whole list, and the items already converted
    // are discarded.
    if (!ext) return fail(ext.error());
    out.items.push_back(std::move(*ext));
  }
  // parse_value stops right after the closing "]" and consumes no trailing white space, so this is
  // the position just after the array.
  out.consumed = parser.position();
  return out;
}

}  // namespace ulno_protocol::paired_extension
