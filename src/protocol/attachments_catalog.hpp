// The attachments catalog vault.attachments: a canonical JSON object (no
// white space anywhere) from attachment id to entry, e.g.
//
//   {"ab..":{"content_type":"image/png","created_at":1,"filename":"a.png","size":3}}
//
// Strings take the escapes \" \\ \/ \b \f \n \r \t and \uXXXX (no
// surrogates); numbers are unsigned without leading zeros; unknown fields
// hold any value, nested at most 64 deep. A catalog that cannot be read is
// empty.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "protocol/singleton_blob.hpp"

namespace ulno_protocol::attachments_catalog {

using singleton_blob::SingletonBlobError;

struct AttachmentMeta {
  std::string content_type;
  std::string filename;
  std::uint64_t size = 0;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> updated_at{};
  std::optional<std::uint64_t> deleted_at{};
  std::uint64_t version = 0;
  bool operator==(const AttachmentMeta&) const = default;
};

using Catalog = std::map<std::string, AttachmentMeta, std::less<>>;

inline constexpr std::size_t kMaxSkipDepth = 64;

// SingletonBlobError::Json for anything outside the canonical grammar.
std::expected<Catalog, SingletonBlobError> canonical_json_decode(Bytes json);

std::expected<Catalog, SingletonBlobError> decode_attachments_catalog_versioned(
    aad::Generation generation, std::span<const std::uint8_t, 32> key, const AccountHash& account,
    Bytes blob);

// Absent, short, foreign-magic or undecodable catalogs are empty.
Catalog read_or_empty(std::span<const std::uint8_t, 32> key, const AccountHash& account,
                      std::optional<Bytes> blob);

}  // namespace ulno_protocol::attachments_catalog
