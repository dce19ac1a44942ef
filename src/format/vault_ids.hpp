// The ids that the vault's file names carry, read from text and written back:
//
//   note        36 characters, '-' at 8, 13, 18 and 23, hex digits elsewhere
//               (01900000-0000-7000-8000-000000000001 is 16 bytes 01 90 00 ..
//               01, a version 7 UUID: the high nibble of byte 6)
//   attachment  64 lower-case hex digits, 32 bytes
//
// Hex digits are read by ulno::base's one digit reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/types.hpp"

namespace ulno_format::vault_ids {

using ulno_protocol::AttachmentId;
using ulno_protocol::NoteId;

// UUID text in its usual forms: hyphenated, 32 bare digits, braced
// "{hyphenated}" or "urn:uuid:hyphenated"; digits of either case; any version.
std::optional<NoteId> parse_uuid(std::string_view s);

// A note file name: exactly "<uuid>.uln" with the UUID in lower-case
// hyphenated form and of version 7. A name with any byte outside ASCII can
// never match.
std::optional<NoteId> note_file_uuid(std::string_view name);

// The lower-case hyphenated form of a UUID (36 characters).
std::string uuid_text(const NoteId& id);

// An attachment file name: exactly 64 lower-case hex digits.
std::optional<AttachmentId> attachment_file_id(std::string_view name);

}  // namespace ulno_format::vault_ids
