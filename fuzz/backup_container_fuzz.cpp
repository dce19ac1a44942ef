// Fuzzes the backup container reader from memory. Any bytes must give records
// or an error value. A container that verifies must also extract: its paths
// are allow-listed and distinct, so writing them into a fresh folder cannot
// fail short of the disk itself failing; the folder is removed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "format/backup_container.hpp"
#include "platform/fs.hpp"

namespace bc = ulno_format::backup_container;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  bc::MemorySource source(in);
  const auto records = bc::read_and_verify_container(source);
  if (!records) {
    (void)records.error().message();
    return 0;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ulno-container-fuzz-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return 0;
  const auto extracted = bc::extract_all_members(source, *records, dir);
  (void)ulno::platform::remove_tree(dir);
  if (!extracted) __builtin_trap();
  return 0;
}
