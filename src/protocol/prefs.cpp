// The preferences blob vault.prefs: magic dispatch, the singleton opener and
// the preferences JSON decoder.
#include "protocol/prefs.hpp"
#include "base/bytes.hpp"

#include <algorithm>
#include <string_view>

namespace ulno_protocol::prefs {
namespace {

using ulno::base::has_magic;

constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kSingletonHeaderSize = 34;

}  // namespace

std::expected<PrefsView, SingletonBlobError> canonical_json_decode(Bytes /*json*/) {
  // The preferences JSON is not decoded yet: every document counts as one
  // that cannot be decoded, and the export falls back to the default record.
  return std::unexpected(SingletonBlobError::Json);
}

std::expected<PrefsView, SingletonBlobError> decode_prefs_blob(
    std::span<const std::uint8_t, 32> key, const AccountHash& account, Bytes blob) {
  if (blob.size() < kMagicSize) return std::unexpected(SingletonBlobError::TooShort);
  if (has_magic(blob, singleton_blob::kPrefs.magic_v0_1)) {
    return decode_prefs_blob_versioned(false, key, account, blob);
  }
  if (has_magic(blob, singleton_blob::kPrefs.magic_v0_2)) {
    return decode_prefs_blob_versioned(true, key, account, blob);
  }
  return std::unexpected(blob.size() >= kSingletonHeaderSize ? SingletonBlobError::BadMagic
                                                             : SingletonBlobError::TooShort);
}

std::expected<PrefsView, SingletonBlobError> decode_prefs_blob_versioned(
    bool v0_2, std::span<const std::uint8_t, 32> key, const AccountHash& account, Bytes blob) {
  // The plaintext is wiped when it leaves scope, after decoding.
  const auto plaintext =
      singleton_blob::open_versioned(singleton_blob::kPrefs, v0_2, key, account, blob);
  if (!plaintext) return std::unexpected(plaintext.error());
  return canonical_json_decode(plaintext->span());
}

}  // namespace ulno_protocol::prefs
