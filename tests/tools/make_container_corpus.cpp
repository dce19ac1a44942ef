// Writes the seed files of the backup container fuzzer into a folder:
//
//   make_container_corpus <dir>   (the committed seeds: make_container_corpus fuzz/corpus)
//
//   <dir>/backup_container/  valid containers (empty, one member, every family
//                            once, a small sealed vault) and damaged ones (a
//                            bad digest, a trailing byte, unsorted, duplicate,
//                            a path outside the allow-list, a member over its
//                            cap as stated, a cut entry)
//
// Every byte comes from fixed texts or a seeded ByteSource, so a rerun writes
// identical files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/container_writer.hpp"
#include "support/sealer.hpp"

namespace {

namespace fs = std::filesystem;
using ulno_test::ContainerMember;
using ulno_test::ContainerOptions;
using ulno_test::make_container;

std::vector<std::uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

ContainerMember member(std::string path, std::string_view content) {
  return {.path = std::move(path), .bytes = text(content)};
}

bool write(const fs::path& dir, const char* name, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  ulno_test::write_container_file(dir / (std::string(name) + ".ulno-backup"), bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_container_corpus <corpus folder>\n");
    return 2;
  }
  const fs::path dir = fs::path(argv[1]) / "backup_container";
  const std::string uuid = "01900000-0000-7000-8000-000000000001";
  const std::string note = "notes/" + uuid + ".uln";
  const std::vector<ContainerMember> families = {
      member("vault.meta", "meta"),
      member("vault.prefs", "{}"),
      member("vault.dictionary", ""),
      member("vault.themes", "t"),
      member(note, "# note\n"),
      member("snapshots/" + uuid + "__" + uuid + ".uln", "# older\n"),
      member("vault.attachments", "{}"),
      member("attachments/" + std::string(64, 'a'), "\x89PNG"),
      member("vault.chats", "c"),
      member("chats/" + std::string(32, '0'), "chat"),
      member("vault.agent-memory", "m"),
      member("memories/" + std::string(32, 'f'), "memory"),
      member("vault.personality", "p"),
  };
  const std::vector<ContainerMember> one = {member("vault.meta", "abc")};

  ulno_test::ByteSource src(0xc0471);
  ulno_test::VaultOptions options;
  options.notes = {{.id = ulno_test::v7_note_id(1), .text = "# Seed\n"}};
  const auto vault = ulno_test::seal_vault(options, src);

  auto bad_hash = families;
  bad_hash[4].bad_hash = true;
  auto long_stated = one;
  long_stated[0].stated_length = 65'982;

  bool ok = write(dir, "valid_empty", make_container({}));
  ok = ok && write(dir, "valid_one_member", make_container(one));
  ok = ok && write(dir, "valid_every_family", make_container(families));
  ok = ok && write(dir, "valid_sealed_vault", ulno_test::container_from_vault(vault));
  ok = ok && write(dir, "bad_hash", make_container(bad_hash));
  ok = ok && write(dir, "trailing_byte", make_container(one, {.trailing_bytes = 1}));
  ok = ok && write(dir, "unsorted", make_container(families, {.sort = false}));
  ok = ok && write(dir, "duplicate", make_container({one[0], one[0]}));
  ok = ok && write(dir, "not_allowlisted", make_container({member("Vault.meta", "x")}));
  ok = ok && write(dir, "over_cap", make_container(long_stated));
  ok =
      ok && write(dir, "cut_entry", make_container(one, {.payload_length = 4, .table_length = 51}));
  if (!ok) {
    std::fprintf(stderr, "make_container_corpus: could not write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
