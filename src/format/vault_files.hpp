// How the vault's own files are read. Every file is opened relative to the
// vault folder, never through a symbolic link, and only when it is a regular
// file (a FIFO or a device is refused without blocking), through
// ulno::platform::Dir. No file is read whole when it is longer than its
// format allows; these are the bounds:
//
//   vault.meta                 66,053 bytes (NTV5, mode 2, largest payload,
//                              trailer); longer ones never unlock
//   notes/, snapshots/         140 + 16,777,248 bytes (item blob header and
//                              the largest note envelope); longer ones are
//                              undecodable
//   attachments/               140 + 67,108,896 bytes; longer ones do not
//                              decrypt
//   vault.prefs                34 + 65,568 bytes, and 34 + 16,777,248 for
//   vault.attachments          vault.attachments: only that much is read,
//                              since a singleton blob ignores whatever follows
//                              its envelope
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "protocol/blob.hpp"
#include "protocol/singleton_blob.hpp"
#include "protocol/vault_meta.hpp"

namespace ulno_format::vault_files {

inline constexpr std::size_t kMaxNoteBlob =
    ulno_protocol::blob::kHeaderSize + ulno_protocol::blob::kMaxNoteEnvelope;
inline constexpr std::size_t kMaxAttachmentBlob =
    ulno_protocol::blob::kHeaderSize + ulno_protocol::blob::kMaxAttachmentEnvelope;
inline constexpr std::size_t kMaxPrefsRead =
    ulno_protocol::singleton_blob::kHeaderSize + ulno_protocol::singleton_blob::kMaxPrefsEnvelope;
inline constexpr std::size_t kMaxCatalogRead =
    ulno_protocol::singleton_blob::kHeaderSize + ulno_protocol::singleton_blob::kMaxCatalogEnvelope;

// A note or snapshot blob as read from the vault: its bytes, or for a file
// longer than kMaxNoteBlob (which cannot decode), the open file, to be
// copied raw without ever being held whole.
struct ItemBlob {
  std::vector<std::uint8_t> bytes;
  std::optional<ulno::platform::File> oversized;
};
ulno::platform::IoResult<ItemBlob> read_item_blob(const ulno::platform::Dir& dir,
                                                  const std::string& name);

// The whole of vault_dir/vault.meta, or nullopt when it is longer than
// vault_meta::kMaxFileSize. The vault folder itself may be a link.
ulno::platform::IoResult<std::optional<std::vector<std::uint8_t>>> read_vault_meta(
    const ulno::platform::Path& vault_dir);

}  // namespace ulno_format::vault_files
