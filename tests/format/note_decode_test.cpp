// Note decoding: the saved document of a protocol 0.2 note read to its text
// (the object at the root key "text"), and the routing of a blob by its
// magic between that road and the UL01 decoder.
#include "format/notes/decode.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/auto_commit.hpp"
#include "format/notes/crdt_decode.hpp"
#include "platform/cancel.hpp"
#include "platform/memory_account.hpp"
#include "support/history_writer.hpp"
#include "support/note_document.hpp"
#include "support/sealer.hpp"

namespace format_note_decode_test {

namespace history = ulno_test::history;
using history::Action;
using history::Key;
using history::Op;
using ulno_test::ChunkBytes;

history::Scalar str(std::string s) {
  return history::Scalar{history::Scalar::Str{ambrel::op_set2::types::CowStr::owned(std::move(s))}};
}

ChunkBytes one_change(std::vector<Op> ops) {
  history::History h{.actors = {ChunkBytes(16, 0x01)}};
  h.changes.push_back(history::Change{.ops = std::move(ops)});
  return ulno_test::doc::document_chunk(history::write(h).document);
}

std::optional<std::string> text_of(const ChunkBytes& document) {
  auto text = ulno_format::notes::crdt_decode::decode_note(document);
  if (!text) return std::nullopt;
  return std::string(text->begin(), text->end());
}

TEST(DecodeNote, TheTextAtTheRootKeyText) {
  const ulno_test::note_document::Edits edits{
      .typed = "---\ntitle: T\n---\nab\u00e9\n", .from_b = "B", .from_c = "C", .tail = "!"};
  ChunkBytes whole = ulno_test::note_document::document(edits);
  ChunkBytes with_change = whole;
  const auto written = history::write(ulno_test::note_document::note_history(edits));
  with_change.insert(with_change.end(), written.change_chunks.back().begin(),
                     written.change_chunks.back().end());
  // The same document, and after it the last change, whose dependency
  // (the change before it) no chunk holds: it would wait, and the text
  // would lack it.
  history::History typed_first = ulno_test::note_document::note_history(edits);
  typed_first.changes.resize(typed_first.changes.size() - 2);
  ChunkBytes with_waiting = ulno_test::doc::document_chunk(history::write(typed_first).document);
  with_waiting.insert(with_waiting.end(), written.change_chunks.back().begin(),
                      written.change_chunks.back().end());
  ChunkBytes map_at_text =
      one_change({Op{.key = Key::map("text"), .action = Action::MakeMap},
                  Op{.obj = history::Id{1, 0}, .key = Key::map("a"), .value = str("x")}});
  struct Case {
    const char* name;
    ChunkBytes document;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"concurrent edits", whole, "---\ntitle: T\n---\nab\u00e9\nCB!"},
      {"an empty text", ulno_test::note_document::document(""), ""},
      {"a map at text: its values, not an error", map_at_text, "x"},
      {"no key text", one_change({Op{.key = Key::map("title"), .value = str("t")}}), std::nullopt},
      {"a string at text", one_change({Op{.key = Key::map("text"), .value = str("plain")}}),
       std::nullopt},
      {"no bytes: an empty document", {}, std::nullopt},
      {"truncated", ChunkBytes(whole.begin(), whole.end() - 1), std::nullopt},
      {"a change the document chunk holds, again after it", with_change,
       "---\ntitle: T\n---\nab\u00e9\nCB!"},
      {"a change that waits for one no chunk holds", with_waiting, std::nullopt},
      {"not a document", ChunkBytes{'N', 'C', '0', '5'}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.document), c.text) << c.name;
  // Loaded for a reader that takes waiting changes, the same note keeps the
  // change in its queue.
  const auto queued = ambrel::AutoCommit::load(with_waiting);
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_EQ(queued->document().change_queue().len(), 1u);
}

// A document whose load is cancelled is no note without text: the export
// takes its own cancel road for it, not the undecodable one.
TEST(DecodeNote, ACancelledLoadIsCancelled) {
  history::History h{.actors = {ChunkBytes(16, 0x01)}};
  h.changes.push_back(
      history::Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText}}});
  for (std::uint64_t i = 0; i < 10000; ++i) {
    h.changes.push_back(
        history::Change{.seq = i + 2,
                        .start_op = i + 2,
                        .deps = {static_cast<std::size_t>(i)},
                        .ops = {Op{.obj = history::Id{1, 0},
                                   .key = i == 0 ? Key::head() : Key::elem({i + 1, 0}),
                                   .insert = true,
                                   .value = str("x")}}});
  }
  const ChunkBytes document = ulno_test::doc::document_chunk(history::write(h).document);
  ulno::platform::request_cancel();
  auto text = ulno_format::notes::crdt_decode::decode_note(document);
  ulno::platform::withdraw_cancel_request();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), ulno_format::notes::crdt_decode::CrdtDecodeFailure::Cancelled);
  EXPECT_EQ(text_of(document), std::string(10000, 'x'));
}

// NC05 blobs go to the document road only; everything else to UL01.
TEST(DecodeNoteAny, RoutesByMagic) {
  std::array<std::uint8_t, 32> items_key{};
  items_key.fill(0x42);
  const ulno_test::ItemsKeyId key_id{};
  const ulno_test::NoteId note_id = ulno_test::v7_note_id(1);
  const auto seal = [&](ulno_test::ItemKind kind, std::string_view plaintext,
                        ulno_test::BlobFaults faults = {}) {
    return ulno_test::seal_item_blob(
        {.kind = kind, .note_id = note_id, .faults = faults}, items_key, key_id,
        {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
  };
  const ChunkBytes doc = ulno_test::note_document::document("from a document\n");
  const std::string_view doc_text(reinterpret_cast<const char*>(doc.data()), doc.size());
  const auto decode = [&](const ulno_test::ByteVec& blob) -> std::optional<std::string> {
    auto text = ulno_format::notes::decode::decode_note_any(blob, note_id, items_key, key_id);
    if (!text) return std::nullopt;
    return std::string(text->begin(), text->end());
  };
  EXPECT_EQ(decode(seal(ulno_test::ItemKind::Nc05, doc_text)), "from a document\n");
  EXPECT_EQ(decode(seal(ulno_test::ItemKind::Ul01, "plain note\n")), "plain note\n");
  // A document sealed as UL01 is UL01 text, read as it is.
  EXPECT_EQ(decode(seal(ulno_test::ItemKind::Ul01, doc_text)), std::string(doc_text));
  EXPECT_EQ(decode(seal(ulno_test::ItemKind::Nc05, doc_text, {.flip_content_tag = true})),
            std::nullopt);
  EXPECT_EQ(decode(seal(ulno_test::ItemKind::Nc05, "# markdown, not a document\n")), std::nullopt);
  EXPECT_EQ(decode(ulno_test::ByteVec{'N', 'C', '0'}), std::nullopt);
}

// An allocation that fails while one note is decoded fails that note only,
// on either road: the caller gets nothing, not an exception, and the next
// note decodes.
TEST(DecodeNoteAny, AnAllocationFailureFailsTheNoteOnly) {
  std::array<std::uint8_t, 32> items_key{};
  items_key.fill(0x42);
  const ulno_test::ItemsKeyId key_id{};
  const ulno_test::NoteId note_id = ulno_test::v7_note_id(1);
  const std::string typed(20'000, 'x');
  const ChunkBytes doc = ulno_test::note_document::document(typed);
  const auto seal = [&](ulno_test::ItemKind kind, std::span<const std::uint8_t> plaintext) {
    return ulno_test::seal_item_blob({.kind = kind, .note_id = note_id}, items_key, key_id,
                                     plaintext);
  };
  const std::span<const std::uint8_t> text_bytes(
      reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
  for (const auto& blob :
       {seal(ulno_test::ItemKind::Nc05, doc), seal(ulno_test::ItemKind::Ul01, text_bytes)}) {
    namespace account = ulno::platform::memory_account;
    std::optional<ulno_format::notes::decode::NoteDecodeFailure> failed;
    {
      // The first allocation under the ceiling is refused.
      const account::Ceiling ceiling(std::size_t{1} << 30);
      account::testing::refuse_nth_take(1);
      auto text = ulno_format::notes::decode::decode_note_any(blob, note_id, items_key, key_id);
      account::testing::refuse_nth_take(0);
      if (!text) failed = text.error();
    }
    EXPECT_EQ(failed, ulno_format::notes::decode::NoteDecodeFailure::Undecodable);
    const auto text = ulno_format::notes::decode::decode_note_any(blob, note_id, items_key, key_id);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), typed.size());
  }
}

}  // namespace format_note_decode_test
