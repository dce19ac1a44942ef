// A refused allocation anywhere on a note's road, from the read of its blob
// to the last byte of its file, fails that note alone. Each vault below is
// exported in process again and again, the N-th count under a memory
// ceiling refused (memory_account::testing::refuse_nth_take) for N = 1, 2,
// ... until a run in which no count is refused. Whatever N, the export
// succeeds, and each note is either exported exactly or preserved raw and
// listed in _FAILED.txt; in that case the tree holds nothing of it (no
// file, no folder, no attachment only it embeds, no temporary file), and
// the names it would have taken go to the notes after it. The memory
// account holds, after each run, what it held before (support/heap_counter.hpp,
// gave_back_all).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "format/export_fixture.hpp"
#include "platform/memory_account.hpp"
#include "support/heap_counter.hpp"
#include "support/note_document.hpp"

namespace ulno_format::export_walk {
namespace format_refused_road_test {

using namespace testing_support;
using ulno_test::uuid_text;
using ulno_test::v7_note_id;
namespace account = ulno::platform::memory_account;

constexpr std::string_view kFailedHeader =
    "The following notes and snapshots could not be decrypted and were preserved under "
    "_undecodable/:\n";

std::string note_file(std::uint32_t n) {
  return uuid_text(v7_note_id(n)) + ".uln";
}

// What the tree holds for the notes that exported (by number, from 1) and
// the text of each exported file, relative to the tree.
struct Expected {
  std::set<std::string> tree;
  std::vector<std::pair<std::string, std::string>> files;
};

struct Case {
  std::string name{};
  ulno_test::VaultOptions vault{};
  std::size_t notes = 0;
  std::function<Expected(const std::vector<bool>& exported)> expected{};
};

class RefusedRoad : public ExportFixture {
 protected:
  // The sweep over one vault; the numbers of runs in which each note failed.
  std::vector<std::size_t> sweep(const Case& c) {
    const ulno_test::SealedVault v = seal(c.vault);
    std::vector<std::size_t> failures(c.notes, 0);
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE(c.name + ", count " + std::to_string(n) + " refused");
      stdfs::remove_all(dest_);
      const std::int64_t held = account::held();
      std::uint64_t takes = 0;
      {
        account::testing::refuse_nth_take(n);
        NoopExportHooks hooks;
        const auto report = run(params(v), hooks);
        takes = account::testing::takes_under_ceiling();
        account::testing::refuse_nth_take(0);
        if (!report) {
          ADD_FAILURE() << kind_name(report.error());
          return failures;
        }
        check_tree(c, *report, failures, takes < n);
      }
      const std::int64_t held_after = account::held();
      EXPECT_TRUE(ulno_test::gave_back_all(held, held_after))
          << "held " << held << " before, " << held_after << " after";
      if (takes < n || HasFailure()) return failures;
    }
  }

 private:
  void check_tree(const Case& c, const ExportReport& report, std::vector<std::size_t>& failures,
                  bool none_refused) {
    std::vector<bool> exported(c.notes, true);
    std::string failed_list(kFailedHeader);
    std::set<std::string> raw;
    const std::string listed =
        stdfs::exists(dest_ / "_FAILED.txt") ? read(dest_ / "_FAILED.txt") : "";
    for (std::uint32_t i = 0; i < c.notes; ++i) {
      const std::string file = note_file(i + 1);
      if (listed.find(file) == std::string::npos) continue;
      exported[i] = false;
      ++failures[i];
      failed_list += file + "\n";
      raw.insert("_undecodable/" + file);
      const auto bytes = seal_file("notes/" + file);
      EXPECT_EQ(read(dest_ / "_undecodable" / file), bytes);
    }
    if (none_refused) {
      EXPECT_EQ(raw.size(), 0u);
    }
    Expected want = c.expected(exported);
    if (!raw.empty()) {
      EXPECT_EQ(listed, failed_list);
      want.tree.insert({"_FAILED.txt", "_undecodable/"});
      want.tree.insert(raw.begin(), raw.end());
    }
    EXPECT_EQ(tree(), want.tree);
    for (const auto& [path, text] : want.files) EXPECT_EQ(read(dest_ / path), text) << path;
    EXPECT_EQ(report.failed_items, raw.size());
    EXPECT_TRUE(staging_leftovers().empty());
  }

  std::string seal_file(const std::string& path) const {
    std::ifstream in(vault_ / path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

ulno_protocol::attachments_catalog::AttachmentMeta meta(std::string filename) {
  return {.content_type = "application/octet-stream", .filename = std::move(filename), .size = 1};
}

const std::string kPhoto = ulno::base::to_hex(ulno_test::numbered_attachment_id(1));
const std::string kDoc = ulno::base::to_hex(ulno_test::numbered_attachment_id(2));

// Two protocol 0.1 notes of one title in one folder, with front matter and
// embeds: the first embeds two attachments, the second one of them.
const std::string kFirst =
    with_front_matter("title: Plan\nfolder: Work/2024\nupdated: 2024-01-01T12:00:00Z\n",
                      "See ![[att:" + kPhoto + "|photo.png|w=300]] and ![[att:" + kDoc + "]]\n");
const std::string kSecond =
    with_front_matter("title: Plan\nfolder: Work/2024\n", "Again ![[att:" + kPhoto + "]]\n");
const std::string kFirstOut =
    with_front_matter("title: Plan\nfolder: Work/2024\nupdated: 2024-01-01T12:00:00Z\n",
                      "See ![[photo.png|300]] and ![[doc.pdf]]\n");
const std::string kSecondOut =
    with_front_matter("title: Plan\nfolder: Work/2024\n", "Again ![[photo.png]]\n");

Case embeds_case() {
  Case c{.name = "front matter, a folder and embeds", .notes = 2};
  c.vault.notes = {{.id = v7_note_id(1), .text = kFirst}, {.id = v7_note_id(2), .text = kSecond}};
  c.vault.attachments = {
      {.id = ulno_test::numbered_attachment_id(1), .meta = meta("photo.png"), .data = "PNG"},
      {.id = ulno_test::numbered_attachment_id(2), .meta = meta("doc.pdf"), .data = "PDF"}};
  c.expected = [](const std::vector<bool>& ok) {
    Expected e;
    if (!ok[0] && !ok[1]) return e;
    e.tree = {"Work/", "Work/2024/", "attachments/", "attachments/photo.png"};
    e.files = {{"attachments/photo.png", "PNG"}};
    if (ok[0]) {
      e.tree.insert({"Work/2024/Plan.md", "attachments/doc.pdf"});
      e.files.push_back({"Work/2024/Plan.md", kFirstOut});
      e.files.push_back({"attachments/doc.pdf", "PDF"});
    }
    if (ok[1]) {
      const std::string second = ok[0] ? "Work/2024/Plan (1).md" : "Work/2024/Plan.md";
      e.tree.insert(second);
      e.files.push_back({second, kSecondOut});
    }
    return e;
  };
  return c;
}

// A protocol 0.2 note whose text is read and written (a document of a few
// thousand characters in a folder of two levels), beside a short one.
const std::string kLong =
    with_front_matter("title: Long\nfolder: Deep/er\n", std::string(3000, 'w') + "\n");
const std::string kShort = "Hello\n";

Case document_case() {
  static const ulno_test::ChunkBytes long_doc = ulno_test::note_document::document(kLong);
  static const ulno_test::ChunkBytes short_doc = ulno_test::note_document::document(kShort);
  Case c{.name = "documents", .notes = 2};
  c.vault.meta.kind = ulno_test::MetaKind::Ntv5;
  const auto as_text = [](const ulno_test::ChunkBytes& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  c.vault.notes = {
      {.id = v7_note_id(1), .text = as_text(long_doc), .kind = ulno_test::ItemKind::Nc05},
      {.id = v7_note_id(2), .text = as_text(short_doc), .kind = ulno_test::ItemKind::Nc05}};
  c.expected = [](const std::vector<bool>& ok) {
    Expected e;
    if (ok[0]) {
      e.tree.insert({"Deep/", "Deep/er/", "Deep/er/Long.md"});
      e.files.push_back({"Deep/er/Long.md", kLong});
    }
    if (ok[1]) {
      e.tree.insert("Untitled.md");
      e.files.push_back({"Untitled.md", kShort});
    }
    return e;
  };
  return c;
}

TEST_F(RefusedRoad, ARefusalFailsItsNoteAloneAndTakesNothingOfTheTree) {
  for (const Case& c : {embeds_case(), document_case()}) {
    const std::vector<std::size_t> failures = sweep(c);
    // Every note met refusals on its road.
    for (std::size_t i = 0; i < failures.size(); ++i)
      EXPECT_GT(failures[i], 0u) << c.name << ": note " << i + 1;
    if (HasFailure()) return;
  }
}

}  // namespace format_refused_road_test
}  // namespace ulno_format::export_walk
