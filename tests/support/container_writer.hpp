// Test-only writer of `.ulno-backup` containers, valid or deliberately
// damaged. The tool itself only reads the format; its layout is documented in
// src/format/backup_container.hpp:
//
//   "ULB1" 01 00 member_count:u32 payload_len:u64 table_len:u32
//   entry* := path_len:u16 path member_len:u64 SHA-256(be16(path_len)||path||content)
//   payload := contents in table order
//
// Digests are computed with libsodium directly, not through the reader's
// wrapper.
//
// Usage:
//
//   ulno_test::ByteVec c = ulno_test::make_container({
//       {.path = "vault.meta", .bytes = meta},
//       {.path = "notes/" + uuid + ".uln", .bytes = note, .bad_hash = true},
//   });
//
// Every fault knob defaults to "none"; each one breaks exactly what it names
// and leaves the rest consistent (a wrong stated member length leaves the
// header's payload length equal to the bytes actually written, so the
// reader's sum check, not its file-length check, is what fails).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulno_test {

struct SealedVault;

struct ContainerMember {
  std::string path;                 // written as given; its length is kept to 16 bits
  std::vector<std::uint8_t> bytes;  // the content written into the payload
  // Faults.
  std::optional<std::uint64_t>
      stated_length{};    // member length in the table instead of bytes.size()
  bool bad_hash = false;  // the stored digest's first byte flipped
};

struct ContainerOptions {
  bool sort = true;  // sort members by path bytes; false keeps the given order
  // Header fields; nullopt means the value that fits what is written.
  std::array<std::uint8_t, 4> magic = {'U', 'L', 'B', '1'};
  std::uint8_t version = 1;
  std::uint8_t reserved = 0;
  std::optional<std::uint32_t> member_count{};
  std::optional<std::uint64_t> payload_length{};
  std::optional<std::uint32_t> table_length{};
  std::size_t trailing_bytes = 0;  // zero bytes appended after the payload
};

// The stored digest of a member: SHA-256(be16(path.size()) || path || content).
std::array<std::uint8_t, 32> container_member_hash(std::string_view path,
                                                   std::span<const std::uint8_t> content);

// The whole container file. Duplicated paths are written twice.
std::vector<std::uint8_t> make_container(std::vector<ContainerMember> members,
                                         const ContainerOptions& options = {});

// Every file of a sealed vault (vault.meta, prefs, catalog, notes, snapshots,
// attachments and extra files) as a member, in canonical order.
std::vector<std::uint8_t> container_from_vault(const SealedVault& vault,
                                               const ContainerOptions& options = {});

// Every regular file below `dir` (recursively, links not followed) as a
// member named by its '/'-separated path relative to `dir`. Folders without
// files leave no trace, as in the format.
std::vector<std::uint8_t> container_from_folder(const std::filesystem::path& dir,
                                                const ContainerOptions& options = {});

// Writes bytes to a file, replacing it; asserts success.
void write_container_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace ulno_test
