// The preferences blob vault.prefs and the decoded preferences record.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "protocol/singleton_blob.hpp"

namespace ulno_protocol::prefs {

using singleton_blob::SingletonBlobError;

// The decoded preferences. The default record has every key absent.
struct PrefsView {
  std::vector<std::string> deliberate_folders;
};

// Decodes a canonical preferences JSON document.
std::expected<PrefsView, SingletonBlobError> canonical_json_decode(Bytes json);

// Fewer than 4 bytes: TooShort. "ULP1"/"ULP5" go to the versioned decoder;
// any other magic: BadMagic with >= 34 bytes, else TooShort.
std::expected<PrefsView, SingletonBlobError> decode_prefs_blob(
    std::span<const std::uint8_t, 32> key, const AccountHash& account, Bytes blob);
std::expected<PrefsView, SingletonBlobError> decode_prefs_blob_versioned(
    bool v0_2, std::span<const std::uint8_t, 32> key, const AccountHash& account, Bytes blob);

}  // namespace ulno_protocol::prefs
