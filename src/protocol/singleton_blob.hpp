// Singleton blobs vault.prefs (ULP1/ULP5) and vault.attachments (ULC1/ULC5):
//
//   0 magic[4]  4 version=1  5 reserved=0  6 nonce[24]  30 be32 n  34 envelope[n]
//
// Bytes after the envelope are ignored. The magic's last character picks the
// associated-data generation: '1' protocol 0.1, '5' protocol 0.2. The
// envelope is bound to layout 8 with "prefs-blob" or "attachments-catalog".
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "protocol/aad.hpp"
#include "protocol/types.hpp"

namespace ulno_protocol::singleton_blob {

enum class SingletonBlobError : std::uint8_t {
  TooShort = 0,
  BadMagic = 1,
  BadVersion = 2,
  BadReserved = 3,
  EnvelopeTooLong = 4,
  Truncated = 5,
  EnvelopeOpen = 6,
  Json = 7,
};

inline constexpr std::size_t kHeaderSize = 34;  // the envelope starts here
inline constexpr std::uint32_t kMaxPrefsEnvelope = 65'568;
inline constexpr std::uint32_t kMaxCatalogEnvelope = 16'777'248;

struct Kind {
  std::string_view magic_v0_1;  // "ULP1" / "ULC1"
  std::string_view magic_v0_2;  // "ULP5" / "ULC5"
  std::string_view label;       // "prefs-blob" / "attachments-catalog"
  std::uint32_t max_envelope;
};
inline constexpr Kind kPrefs{"ULP1", "ULP5", "prefs-blob", kMaxPrefsEnvelope};
inline constexpr Kind kCatalog{"ULC1", "ULC5", "attachments-catalog", kMaxCatalogEnvelope};

// Steps 1-4 of versioned decoding: checks the header and opens the envelope.
std::expected<SecretBytes, SingletonBlobError> open_versioned(const Kind& kind,
                                                              aad::Generation generation,
                                                              std::span<const std::uint8_t, 32> key,
                                                              const AccountHash& account,
                                                              Bytes blob);

}  // namespace ulno_protocol::singleton_blob
