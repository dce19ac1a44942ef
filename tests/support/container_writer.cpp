// Test-only `.ulno-backup` writer. See container_writer.hpp.
#include "support/container_writer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "support/sealer.hpp"

namespace ulno_test {
namespace {

using ulno::base::append_be16;
using ulno::base::append_be32;
using ulno::base::append_be64;

// Empty spans return early because their data() may be null, and memcpy must not be given a null
// pointer.
void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
  if (b.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + b.size());
  std::memcpy(out.data() + at, b.data(), b.size());
}

// A view of the string's characters as bytes, with no copy, valid only while `s` lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The path length goes in as two big-endian bytes, high byte first, and only its low 16 bits are
// kept; a 10-byte path gives 00 0A. The call checks libsodium initialisation each time, which it
// tolerates when repeated.
std::array<std::uint8_t, 32> container_member_hash(std::string_view path,
                                                   std::span<const std::uint8_t> content) {
  ULNO_ASSERT(sodium_init() >= 0, "libsodium initialises");
  const std::array<std::uint8_t, 2> len = {static_cast<std::uint8_t>(path.size() >> 8),
                                           static_cast<std::uint8_t>(path.size())};
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  crypto_hash_sha256_update(&h, len.data(), len.size());
  crypto_hash_sha256_update(&h, bytes_of(path).data(), path.size());
  crypto_hash_sha256_update(&h, content.data(), content.size());
  crypto_hash_sha256_final(&h, digest.data());
  return digest;
}

std::vector<std::uint8_t> make_container(std::vector<ContainerMember> members,
                                         const ContainerOptions& options) {
  // Comparing as string_view orders paths by their bytes; the stable sort keeps duplicates in
  // their given order.
  if (options.sort) {
    std::stable_sort(members.begin(), members.end(),
                     [](const ContainerMember& a, const ContainerMember& b) {
                       return std::string_view(a.path) < std::string_view(b.path);
                     });
  }
  // Each table entry holds the be16 path length, the path, the be64 stated length (default
  // bytes.size()) and the digest. bad_hash flips the low bit of the first byte after hashing the
  // real content. payload_len always sums the real sizes, so stated_length alone leaves the
  // header's payload length true.
  std::vector<std::uint8_t> table;
  std::uint64_t payload_len = 0;
  for (const ContainerMember& m : members) {
    append_be16(table, static_cast<std::uint16_t>(m.path.size()));
    append(table, bytes_of(m.path));
    append_be64(table, m.stated_length.value_or(m.bytes.size()));
    auto digest = container_member_hash(m.path, m.bytes);
    if (m.bad_hash) digest[0] ^= 0x01;
    append(table, digest);
    payload_len += m.bytes.size();
  }
  // The header comes in order: magic, version, reserved, member count, payload length and table
  // length. Each override replaces only the value computed from what is written. The table
  // follows, then the contents in table order, then trailing zero bytes.
  std::vector<std::uint8_t> out(options.magic.begin(), options.magic.end());
  out.push_back(options.version);
  out.push_back(options.reserved);
  append_be32(out, options.member_count.value_or(static_cast<std::uint32_t>(members.size())));
  append_be64(out, options.payload_length.value_or(payload_len));
  append_be32(out, options.table_length.value_or(static_cast<std::uint32_t>(table.size())));
  append(out, table);
  for (const ContainerMember& m : members) append(out, m.bytes);
  out.resize(out.size() + options.trailing_bytes, 0);
  return out;
}

std::vector<std::uint8_t> container_from_vault(const SealedVault& vault,
                                               const ContainerOptions& options) {
  // Only path and bytes are taken from each vault file, so no fault knob is set; the order comes
  // from options.sort.
  std::vector<ContainerMember> members;
  for (const VaultFile& f : vault.files) members.push_back({.path = f.path, .bytes = f.bytes});
  return make_container(std::move(members), options);
}

std::vector<std::uint8_t> container_from_folder(const std::filesystem::path& dir,
                                                const ContainerOptions& options) {
  namespace fs = std::filesystem;
  std::vector<ContainerMember> members;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links, so the is_symlink test is what skips links to files.
    // generic_string writes the relative path with '/' separators.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // bad() reports a read error during streaming.
    ULNO_ASSERT(!in.bad(), "container writer: vault file read");
    members.push_back(
        {.path = e.path().lexically_relative(dir).generic_string(), .bytes = std::move(bytes)});
  }
  return make_container(std::move(members), options);
}

void write_container_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  // trunc replaces any existing content. Closing before the check makes a failed final flush show
  // in good().
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  ULNO_ASSERT(out.good(), "container writer: container file written");
}

}  // namespace ulno_test
