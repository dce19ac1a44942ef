// Reading vault.meta under the rules of vault_files.hpp.
#include "format/vault_files.hpp"

namespace ulno_format::vault_files {

namespace fs = ulno::platform;

fs::IoResult<std::optional<std::vector<std::uint8_t>>> read_vault_meta(const fs::Path& vault_dir) {
  auto dir = fs::Dir::open(vault_dir);
  if (!dir) return std::unexpected(dir.error());
  auto file = dir->open_file("vault.meta");
  if (!file) return std::unexpected(file.error());
  return file->read_whole_within(ulno_protocol::vault_meta::kMaxFileSize);
}

}  // namespace ulno_format::vault_files
