/*
 * Reads and writes the ids in vault file names. parse_uuid and note_file_uuid share one digit
 * parser: the first takes either case in several forms, the second only the lower-case hyphenated
 * form of version 7. uuid_text writes the hyphenated lower-case form back.
 */
#include "format/vault_ids.hpp"

#include "base/hex.hpp"

namespace ulno_format::vault_ids {
namespace {

// 32 hex digits, with hyphens at text offsets 8, 13, 18 and 23 when
// `hyphens` is set (36 characters) and none otherwise (32 characters).
std::optional<NoteId> parse_uuid_digits(std::string_view s, bool hyphens, bool upper_ok) {
  if (s.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  NoteId id{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    const int v = upper_ok ? ulno::base::hex_digit_value(c) : ulno::base::lower_hex_digit_value(c);
    if (v < 0) return std::nullopt;
    // The id starts zeroed, so an even nibble fills a byte's high half and the next odd one ORs in
    // the low half: "a7" gives 0xa0, then 0xa7.
    id[nibble / 2] = static_cast<std::uint8_t>(id[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return id;
}

}  // namespace

std::optional<NoteId> parse_uuid(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() == 45 && s.starts_with("urn:uuid:")) s = s.substr(9);
  // After stripping, 36 characters means hyphenated; any length but 36 or 32 fails in the parser.
  return parse_uuid_digits(s, s.size() == 36, true);
}

std::optional<NoteId> note_file_uuid(std::string_view name) {
  if (name.size() != 40 || !name.ends_with(".uln")) return std::nullopt;
  auto id = parse_uuid_digits(name.substr(0, 36), true, false);
  // The version is byte 6's high nibble: "...-7000-..." puts 0x70 there.
  if (!id || (*id)[6] >> 4 != 7) return std::nullopt;
  return id;
}

std::string uuid_text(const NoteId& id) {
  const std::string hex = ulno::base::to_hex(id);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // Hex offsets 8, 12, 16 and 20 become text offsets 8, 13, 18 and 23 once the earlier hyphens
    // are counted.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[i]);
  }
  return out;
}

std::optional<AttachmentId> attachment_file_id(std::string_view name) {
  AttachmentId id{};
  if (name.size() != 2 * id.size()) return std::nullopt;
  for (const char c : name) {
    // Any character other than a lower-case hex digit is refused before decoding.
    if (ulno::base::lower_hex_digit_value(static_cast<unsigned char>(c)) < 0) return std::nullopt;
  }
  if (!ulno::base::from_hex_into(name, id)) return std::nullopt;
  return id;
}

}  // namespace ulno_format::vault_ids
