// Writes the demo vault and its credentials into the examples folder:
//
//   make_demo_vault <examples folder>     (the committed demo: make_demo_vault examples)
//
//   <dir>/demo-vault/         a protocol 0.1 (ULV1) vault sealed with cheap Argon2id
//                             parameters (8,192 KiB, 1 iteration, 1 lane):
//                             five notes in nested folders, one of them trashed,
//                             a 2x2 PNG that one note embeds, a snapshot of that
//                             note, and preferences naming one extra folder; and
//                             a protocol 0.2 (NC05) note whose saved document
//                             holds a few concurrent edits of three writers
//                             (support/note_document.hpp)
//   <dir>/demo-password.txt   the password and a line feed
//   <dir>/demo-recovery-phrase.txt
//                             the 24-word recovery phrase and a line feed
//
// Every byte comes from a seeded ByteSource, so a rerun writes identical files.
// An existing demo-vault folder is removed first, so no stale file survives.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/hex.hpp"
#include "support/note_document.hpp"
#include "support/sealer.hpp"

namespace {

namespace fs = std::filesystem;
using ulno_test::ByteSource;

constexpr std::string_view kPassword = "ulno demo password";
constexpr std::string_view kPhrase = ulno_test::kDefaultPhrase;

// A 2x2 RGB PNG (red, green / blue, white).
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8,
    0xcf, 0xc0, 0xc0, 0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0xf1,
    0xab, 0xba, 0x77, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

constexpr std::string_view kWelcome =
    "---\n"
    "title: Welcome\n"
    "updated: 2024-05-01T09:00:00Z\n"
    "---\n"
    "# Welcome to the demo vault\n"
    "\n"
    "Every note of this vault is exported as one Markdown file, inside the\n"
    "folders named by its front matter.\n";

constexpr std::string_view kBudget =
    "---\n"
    "title: Budget\n"
    "folder: Projects/2024\n"
    "updated: 2024-03-15T18:30:00+01:00\n"
    "---\n"
    "| Item  | Cost |\n"
    "|-------|------|\n"
    "| Seeds | 12   |\n"
    "| Soil  | 30   |\n";

constexpr std::string_view kPancakes =
    "---\n"
    "title: Pancakes\n"
    "folder: Recipes\n"
    "updated: 2024-02-10T08:15:00Z\n"
    "---\n"
    "- 200 g flour\n"
    "- 2 eggs\n"
    "- 300 ml milk\n";

constexpr std::string_view kShopping =
    "---\n"
    "title: Old shopping list\n"
    "folder: Errands\n"
    "trashed: 2024-04-20T12:00:00Z\n"
    "updated: 2024-04-19T17:45:00Z\n"
    "---\n"
    "- bread\n"
    "- apples\n";

// Typed by one writer; two others add a line each at the same time, and the
// first writer closes it after seeing both.
const ulno_test::note_document::Edits kMeeting{.typed =
                                                   "---\n"
                                                   "title: Team meeting\n"
                                                   "folder: Projects\n"
                                                   "updated: 2024-05-02T14:00:00Z\n"
                                                   "---\n"
                                                   "Shared with the garden club.\n"
                                                   "\n",
                                               .from_b = "- Bob: order the seeds\n",
                                               .from_c = "- Carol: fix the fence\n",
                                               .tail = "\nNext meeting in June.\n"};

std::string garden_plan(std::string_view attachment_hex, bool older) {
  std::string text =
      "---\n"
      "title: Garden plan\n"
      "folder: Projects\n";
  text += older ? "updated: 2024-04-01T10:00:00Z\n" : "updated: 2024-04-28T16:20:00Z\n";
  text += "---\nBeds along the south fence";
  text += older ? ".\n" : ", tomatoes first.\n\n![[att:";
  if (!older) {
    text += attachment_hex;
    text += "|photo.png|w=300|alt=The garden in April]]\n";
  }
  return text;
}

bool write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_vault <examples folder>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  ByteSource src(0xde30);

  const auto attachment_id = src.array<32>();
  const std::string attachment_hex = ulno::base::to_hex(attachment_id);
  const std::string garden = garden_plan(attachment_hex, false);
  const std::string garden_before = garden_plan(attachment_hex, true);
  const std::string_view png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  const ulno_test::ChunkBytes meeting_doc = ulno_test::note_document::document(kMeeting);
  const std::string_view meeting(reinterpret_cast<const char*>(meeting_doc.data()),
                                 meeting_doc.size());

  using ulno_test::v7_note_id;
  ulno_test::VaultOptions options;
  options.meta.kind = ulno_test::MetaKind::Ulv1;
  options.meta.password = kPassword;
  options.meta.recovery_phrase = kPhrase;
  options.notes = {
      {.id = v7_note_id(1), .text = kWelcome},
      {.id = v7_note_id(2), .text = garden},
      {.id = v7_note_id(2), .text = garden_before, .snapshot_id = v7_note_id(101)},
      {.id = v7_note_id(3), .text = kBudget},
      {.id = v7_note_id(4), .text = kPancakes},
      {.id = v7_note_id(5), .text = kShopping},
      {.id = v7_note_id(6), .text = meeting, .kind = ulno_test::ItemKind::Nc05},
  };
  ulno_test::VaultAttachment photo;
  photo.id = attachment_id;
  photo.meta.content_type = "image/png";
  photo.meta.filename = "photo.png";
  photo.meta.size = sizeof kPng;
  photo.meta.created_at = 1714298400000;
  photo.meta.version = 1;
  photo.data = png;
  options.attachments.push_back(photo);
  options.prefs_json = R"({"deliberate_folders":["Someday"],"screen_capture_protection":true})";
  const ulno_test::SealedVault vault = ulno_test::seal_vault(options, src);

  std::error_code ec;
  fs::remove_all(dir / "demo-vault", ec);
  if (ec) {
    std::fprintf(stderr, "make_demo_vault: could not remove the old demo vault: %s\n",
                 ec.message().c_str());
    return 1;
  }
  ulno_test::write_vault_folder(vault, dir / "demo-vault");
  if (!write_text(dir / "demo-password.txt", std::string(kPassword) + "\n") ||
      !write_text(dir / "demo-recovery-phrase.txt", std::string(kPhrase) + "\n")) {
    std::fprintf(stderr, "make_demo_vault: could not write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
