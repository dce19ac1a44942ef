// Reading note blobs and vault.meta under the rules of vault_files.hpp.
#include "format/vault_files.hpp"

#include <utility>

namespace ulno_format::vault_files {

namespace fs = ulno::platform;

// The inner optional of read_whole_within is empty when the file is longer than kMaxNoteBlob; such
// a file gives no bytes and is handed back open instead.
fs::IoResult<ItemBlob> read_item_blob(const fs::Dir& dir, const std::string& name) {
  auto file = dir.open_file(name);
  if (!file) return std::unexpected(file.error());
  auto bytes = file->read_whole_within(kMaxNoteBlob);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return ItemBlob{{}, std::move(*file)};
  return ItemBlob{std::move(**bytes), std::nullopt};
}

fs::IoResult<std::optional<std::vector<std::uint8_t>>> read_vault_meta(const fs::Path& vault_dir) {
  auto dir = fs::Dir::open(vault_dir);
  if (!dir) return std::unexpected(dir.error());
  // The file is opened through the folder's handle, as vault_files.hpp requires.
  auto file = dir->open_file("vault.meta");
  if (!file) return std::unexpected(file.error());
  // Passed through unchanged: nullopt here means longer than kMaxFileSize.
  return file->read_whole_within(ulno_protocol::vault_meta::kMaxFileSize);
}

}  // namespace ulno_format::vault_files
