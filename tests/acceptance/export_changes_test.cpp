// Protocol 0.2 notes whose saved documents are not one document chunk: the
// same edits (typing, two concurrent edits, a merge) saved as change chunks
// alone, in causal and in reversed order, with a compressed first change,
// as one bundle, and as a document chunk followed by a bundle of the later
// changes; and, as change chunks, the same edits followed by changes that
// put values into a table at the root. Every form exports to exactly the
// text the edits make.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "acceptance/tool_runner.hpp"
#include "support/bundle_chunk.hpp"
#include "support/change_chunk.hpp"
#include "support/history_writer.hpp"
#include "support/note_document.hpp"

namespace acceptance_export_changes_test {

using namespace ulno_accept;
using ulno_test::ChunkBytes;
using ulno_test::ItemKind;
using ulno_test::MetaKind;
using ulno_test::v7_note_id;
namespace history = ulno_test::history;
namespace bundle = ulno_test::bundle;

std::string as_string(const ChunkBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

void append(ChunkBytes& out, const ChunkBytes& c) {
  out.insert(out.end(), c.begin(), c.end());
}

// The saved form `form` of the note's history.
ChunkBytes saved_as(const std::string& form, const history::History& h) {
  const history::Written w = history::write(h);
  ChunkBytes saved;
  if (form == "Changes" || form == "Table") {
    for (const ChunkBytes& c : w.change_chunks) append(saved, c);
  } else if (form == "Reversed") {
    saved = ulno_test::compressed_change_chunk(ulno_test::body_of(w.change_chunks[0]));
    for (std::size_t k = w.change_chunks.size(); k-- > 1;) append(saved, w.change_chunks[k]);
  } else if (form == "Bundle") {
    saved = bundle::bundle_chunk(bundle::bundle_of(h));
  } else {
    history::History first = h;
    first.changes.resize(1);
    saved = ulno_test::doc::document_chunk(history::write(first).document);
    append(saved, bundle::bundle_chunk(bundle::bundle_of(h, 1)));
  }
  return saved;
}

TEST(AcceptanceExport, Protocol02NotesSavedAsChangesAndBundles) {
  ulno_test::VaultOptions o;
  o.meta.kind = MetaKind::Ntv5;
  std::map<std::string, std::string> expected = {{"Team/", ""}};
  const std::vector<std::string> forms = {"Changes", "Reversed", "Bundle", "Document and bundle",
                                          "Table"};
  std::vector<std::string> saved;  // the notes' plaintexts, which the vault only views
  saved.reserve(forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // Each note's front matter names its form as its title.
    const ulno_test::note_document::Edits e{
        .typed = "---\ntitle: " + forms[i] + "\nfolder: Team\n---\nItems:\n",
        .from_b = "- roof (B)\n",
        .from_c = "- d\u00e9cor (C)\n",
        .tail = "Done \u2713\n"};
    history::History h = ulno_test::note_document::note_history(e);
    ASSERT_EQ(h.changes.size(), 4u);
    if (forms[i] == "Table") ulno_test::note_document::add_table(h);
    saved.push_back(as_string(saved_as(forms[i], h)));
    o.notes.push_back({.id = v7_note_id(static_cast<std::uint32_t>(i + 1)),
                       .text = saved.back(),
                       .kind = ItemKind::Nc05});
    expected["Team/" + forms[i] + ".md"] = "---\ntitle: " + forms[i] +
                                           "\nfolder: Team\n---\nItems:\n- d\u00e9cor (C)\n"
                                           "- roof (B)\nDone \u2713\n";
  }
  const ulno_test::SealedVault v = ulno_test::seal_vault(o);
  Scratch s;
  const fs::path vault = s.vault(v);
  const fs::path dest = s.root / "out";
  const ToolRun r = run_tool(s, {vault, dest}, password_line(v).span());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, closing(dest));
  EXPECT_EQ(r.err, std::string(kDerivingDone) +
                       summary(static_cast<unsigned>(forms.size()), 0, 1, 0, 0, 0));
  EXPECT_EQ(tree(dest), expected);
  EXPECT_TRUE(leftovers(s.root).empty());
}

}  // namespace acceptance_export_changes_test
