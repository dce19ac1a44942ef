// Writes the seed files of the fuzz corpora into a folder:
//
//   make_fuzz_corpus <dir>     (the committed seeds: make_fuzz_corpus fuzz/corpus)
//
//   <dir>/vault_meta/      one file per vault.meta kind (ULV1, NTV5 modes, NTV6)
//   <dir>/item_blob/       UL01 (also an empty note), NC05, ULA1, ULA5 sealed with
//                          the constants of support/fuzz_keys.hpp
//   <dir>/singleton_blob/  ULP1, ULP5, ULC1, ULC5 sealed with the same constants
//   <dir>/catalog_json/    canonical catalog texts
//   <dir>/document_chunk/  document chunk bodies (first byte 00), bundle
//                          chunk bodies (first byte 02) and chunk sequences
//                          (first byte 01) from the test writers
//   <dir>/op_set_load/     document chunks from the test document writer: a
//                          typed text with deletions and a mark, a map with
//                          counters, concurrent actors, deflated columns,
//                          every kind of value
//   <dir>/reconstruct/     document chunk bodies of whole histories from the
//                          test history writer
//   <dir>/note_document/   saved notes' documents: whole saved documents
//                          (first byte 00) and document chunk bodies (first
//                          byte 01) of random histories and of a note with
//                          concurrent edits; one document followed by a
//                          change chunk
//
// Every byte not fixed by fuzz_keys.hpp comes from a seeded ByteSource, so a
// rerun writes identical files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/bundle_chunk.hpp"
#include "support/change_chunk.hpp"
#include "support/document_chunk.hpp"
#include "support/fuzz_keys.hpp"
#include "support/history_writer.hpp"
#include "support/note_document.hpp"
#include "support/random_history.hpp"
#include "support/sealer.hpp"

namespace {

namespace fs = std::filesystem;
namespace fk = ulno_test::fuzz_keys;
using ulno_test::ByteSource;
using ulno_test::ByteVec;

bool write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}
bool write(const fs::path& path, std::string_view text) {
  return write(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool vault_meta(const fs::path& dir, ByteSource& src) {
  using ulno_test::MetaKind;
  struct Case {
    const char* name;
    MetaKind kind;
    std::uint8_t flags;
  };
  static constexpr Case kCases[] = {
      {"ulv1", MetaKind::Ulv1, 0x00},
      {"ntv5_mode0", MetaKind::Ntv5, 0x00},
      {"ntv5_mode0_trailer", MetaKind::Ntv5, 0x10},
      {"ntv5_mode1", MetaKind::Ntv5, 0x01},
      {"ntv5_mode2_trailer", MetaKind::Ntv5, 0x12},
      {"ntv6", MetaKind::Ntv6, 0x00},
  };
  bool ok = true;
  for (const Case& c : kCases) {
    const auto v = ulno_test::seal_vault_meta({.kind = c.kind, .ntv5_flags = c.flags}, src);
    ok &= write(dir / "vault_meta" / (std::string(c.name) + ".bin"), v.meta());
  }
  return ok;
}

bool item_blobs(const fs::path& dir, ByteSource& src) {
  using ulno_test::ItemKind;
  static constexpr std::string_view kCrdtLike(
      "\x00\x01\x02\x7f\x80\xfe\xff"
      "document bytes",
      21);
  struct Case {
    const char* name;
    ItemKind kind;
    std::string_view plaintext;
  };
  const Case cases[] = {
      {"ul01", ItemKind::Ul01, "---\ntitle: Seed\nfolder: Inbox\n---\n# Seed\n![[a.png]]\n"},
      {"ul01_empty", ItemKind::Ul01, ""},
      {"nc05", ItemKind::Nc05, kCrdtLike},
      {"ula1", ItemKind::Ula1, "\x89PNG attachment bytes"},
      {"ula5", ItemKind::Ula5, "attachment bytes, protocol 0.2"},
  };
  bool ok = true;
  for (const Case& c : cases) {
    const ByteVec blob = ulno_test::seal_item_blob({.kind = c.kind,
                                                    .note_id = fk::kFuzzNoteId,
                                                    .attachment_id = fk::kFuzzAttachmentId,
                                                    .content_type = fk::kFuzzContentType},
                                                   fk::kFuzzItemsKey, fk::kFuzzItemsKeyId,
                                                   bytes_of(c.plaintext), src);
    ok &= write(dir / "item_blob" / (std::string(c.name) + ".bin"), blob);
  }
  return ok;
}

// Catalog texts: canonical form, so no white space anywhere.
constexpr std::string_view kOneEntry =
    R"({"ab01":{"content_type":"image/png","created_at":1700000000000,)"
    R"("filename":"a.png","size":3,"version":1}})";
constexpr std::string_view kFullEntries =
    R"({"ab01":{"content_type":"image/png","created_at":1,"deleted_at":3,)"
    R"("filename":"caf\u00e9 \"x\".png","size":0,"updated_at":2,"version":0},)"
    R"("cd02":{"content_type":"application/pdf","created_at":0,)"
    R"("filename":"b\/c\\d\n.pdf","size":18446744073709551615}})";
constexpr std::string_view kUnknownFields =
    R"({"ef03":{"content_type":"text/plain","created_at":5,)"
    R"("extra":[{"a":[true,false,null]},[],{}],"filename":"n.txt","note":"x","size":7}})";

bool singleton_blobs(const fs::path& dir, ByteSource& src) {
  using ulno_test::SingletonKind;
  using enum ulno_protocol::aad::Generation;
  struct Case {
    const char* name;
    SingletonKind kind;
    ulno_protocol::aad::Generation generation;
    std::string_view json;
  };
  const Case cases[] = {
      {"ulp1", SingletonKind::Prefs, V0_1, ulno_test::kMinimalPrefsJson},
      {"ulp5", SingletonKind::Prefs, V0_2, ulno_test::kMinimalPrefsJson},
      {"ulc1", SingletonKind::Catalog, V0_1, kOneEntry},
      {"ulc5", SingletonKind::Catalog, V0_2, kFullEntries},
  };
  bool ok = true;
  for (const Case& c : cases) {
    const ByteVec blob = ulno_test::seal_singleton_blob(
        {.kind = c.kind, .generation = c.generation}, fk::kFuzzSingletonKey, fk::kFuzzAccountHash,
        bytes_of(c.json), src);
    ok &= write(dir / "singleton_blob" / (std::string(c.name) + ".bin"), blob);
  }
  return ok;
}

bool catalog_texts(const fs::path& dir) {
  const fs::path d = dir / "catalog_json";
  return write(d / "empty.json", "{}") && write(d / "one_entry.json", kOneEntry) &&
         write(d / "full_entries.json", kFullEntries) &&
         write(d / "unknown_fields.json", kUnknownFields);
}

// Documents for the document chunk harness, written column by column.
namespace doc = ulno_test::doc;

doc::Scalar text(std::string s) {
  return doc::Scalar{doc::Scalar::Str{ambrel::op_set2::types::CowStr::owned(std::move(s))}};
}

// Typing "hello" into a text object, the "o" deleted again.
doc::Document typed_text() {
  doc::Document d;
  d.actors = {ByteVec(16, 0xaa)};
  d.heads.push_back({});
  d.heads[0].fill(0x11);
  d.head_indexes = std::vector<std::uint64_t>{0};
  d.changes = {doc::ChangeMeta{.max_op = 7, .time = 1'700'000'000, .message = "typing"}};
  d.ops.push_back({.id = {1, 0}, .key = doc::Key::map("text"), .action = doc::Action::MakeText});
  const std::string word = "hello";
  for (std::size_t i = 0; i < word.size(); ++i) {
    doc::Op op{.id = {2 + i, 0},
               .obj = doc::Id{1, 0},
               .key = i == 0 ? doc::Key::head() : doc::Key::elem({1 + i, 0}),
               .insert = true,
               .value = text(word.substr(i, 1))};
    if (i + 1 == word.size()) op.succ = {doc::Id{7, 0}};
    d.ops.push_back(op);
  }
  return d;
}

// Two actors, two changes, every kind of value, a mark and a counter.
doc::Document every_value() {
  using S = doc::Scalar;
  using ambrel::op_set2::types::CowBytes;
  doc::Document d;
  d.actors = {ByteVec{0x01, 0x02}, ByteVec(20, 0xbb)};
  d.heads.resize(2);
  d.heads[0].fill(0x21);
  d.heads[1].fill(0x22);
  d.head_indexes = std::vector<std::uint64_t>{0, 1};
  d.changes = {doc::ChangeMeta{.actor = 0, .seq = 1, .max_op = 9, .time = 5},
               doc::ChangeMeta{.actor = 1,
                               .seq = 1,
                               .max_op = 11,
                               .time = 7,
                               .message = "second",
                               .deps = {0},
                               .extra = {0xee, 0xff}}};
  const S values[] = {S{S::Null{}},
                      S{S::Boolean{true}},
                      S{S::Uint{300}},
                      S{S::Int{-5}},
                      S{S::F64{1.5}},
                      S{S::Counter{10}},
                      S{S::Timestamp{1'700'000'000'000}},
                      S{S::Bytes{CowBytes::owned({1, 2, 3})}},
                      S{S::Unknown{12, CowBytes::owned({9})}}};
  std::uint64_t ctr = 1;
  for (const S& v : values) {
    doc::Op op{.id = {ctr, 0}, .key = doc::Key::map("k" + std::to_string(ctr)), .value = v};
    if (ctr == 6) op.succ = {doc::Id{10, 1}};  // the counter, incremented
    d.ops.push_back(op);
    ++ctr;
  }
  d.ops.push_back({.id = {10, 1},
                   .key = doc::Key::map("k6"),
                   .action = doc::Action::Increment,
                   .value = S{S::Int{2}}});
  d.ops.push_back({.id = {11, 1},
                   .key = doc::Key::map("m"),
                   .action = doc::Action::Mark,
                   .value = S{S::Boolean{true}},
                   .mark_name = "bold",
                   .expand = true});
  return d;
}

bool document_chunks(const fs::path& dir) {
  const fs::path d = dir / "document_chunk";
  const auto body_seed = [](const doc::Document& doc_) {
    ByteVec out{0x00};
    const ByteVec body = doc::document_body(doc_);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  doc::Document deflated = typed_text();
  deflated.deflate = {0x15, 0x23, 0x57};
  deflated.deflate_changes = {0x23};
  doc::Document unknown_columns = every_value();
  unknown_columns.extra_op_columns = {{0x22, {0x01, 0x05}}, {0x66, {0x01, 0x00}}};

  ulno_test::ChangeBody change;
  change.message = "m";
  change.columns = {{0x42, {0x01, 0x00}}};
  // A bundle of all but the first two changes of a random history: its
  // first changes depend on changes outside it.
  const ulno_test::bundle::Bundle bundle = ulno_test::bundle::bundle_of(
      ulno_test::random_history::generate({.seed = 2, .actors = 3, .changes = 10}), 2);
  ByteVec bundle_seed{0x02};
  const ByteVec bundle_body = ulno_test::bundle::bundle_body(bundle);
  bundle_seed.insert(bundle_seed.end(), bundle_body.begin(), bundle_body.end());
  ByteVec mixed{0x01};
  for (const ByteVec& c : {doc::document_chunk(typed_text()), ulno_test::change_chunk(change),
                           ulno_test::compressed_change_chunk(ulno_test::change_body(change)),
                           ulno_test::bundle::bundle_chunk(bundle)}) {
    mixed.insert(mixed.end(), c.begin(), c.end());
  }
  return write(d / "empty", body_seed(doc::Document{})) &&
         write(d / "typed_text", body_seed(typed_text())) &&
         write(d / "deflated", body_seed(deflated)) &&
         write(d / "every_value", body_seed(every_value())) &&
         write(d / "unknown_columns", body_seed(unknown_columns)) &&
         write(d / "random_history",
               body_seed(ulno_test::history::write(ulno_test::random_history::generate(
                                                       {.seed = 1, .actors = 3, .changes = 12}))
                             .document)) &&
         write(d / "mixed_chunks", mixed) && write(d / "bundle_body", bundle_seed);
}

bool op_set_documents(const fs::path& dir) {
  namespace doc = ulno_test::doc;
  using doc::Action;
  using doc::Id;
  using doc::Key;
  using doc::Op;
  using S = doc::Scalar;
  const auto str = [](const char* s) {
    return S{S::Str{ambrel::op_set2::types::CowStr::owned(s)}};
  };

  // "hello" typed into a text, "l" deleted, a bold mark over "he".
  doc::Document text;
  text.actors = {ByteVec(16, 0xaa), ByteVec(16, 0xbb)};
  text.ops.push_back(Op{.id = {1, 0}, .key = Key::map("text"), .action = Action::MakeText});
  Key after = Key::head();
  const char* letters[] = {"h", "e", "l", "l", "o"};
  for (std::uint64_t i = 0; i < 5; ++i) {
    Op op{
        .id = {2 + i, 0}, .obj = Id{1, 0}, .key = after, .insert = true, .value = str(letters[i])};
    if (i == 2) op.succ = {Id{9, 1}};
    text.ops.push_back(op);
    after = Key::elem({2 + i, 0});
    if (i == 0) {
      text.ops.push_back(Op{.id = {7, 1},
                            .obj = Id{1, 0},
                            .key = Key::elem({2, 0}),
                            .insert = true,
                            .action = Action::Mark,
                            .value = S{S::Boolean{true}},
                            .mark_name = "bold",
                            .expand = true});
    }
  }
  text.ops.push_back(Op{.id = {8, 1},
                        .obj = Id{1, 0},
                        .key = Key::elem({6, 0}),
                        .insert = true,
                        .action = Action::Mark});

  // A map with a counter incremented twice, a key set three times, a table.
  doc::Document map;
  map.actors = {ByteVec(16, 0x01)};
  map.ops = {
      Op{.id = {1, 0},
         .key = Key::map("c"),
         .value = S{S::Counter{1}},
         .succ = {Id{2, 0}, Id{3, 0}}},
      Op{.id = {2, 0}, .key = Key::map("c"), .action = Action::Increment, .value = S{S::Int{5}}},
      Op{.id = {3, 0}, .key = Key::map("c"), .action = Action::Increment, .value = S{S::Int{-2}}},
      Op{.id = {4, 0}, .key = Key::map("k"), .value = S{S::F64{1.5}}, .succ = {Id{5, 0}}},
      Op{.id = {5, 0}, .key = Key::map("k"), .value = S{S::Uint{7}}, .succ = {Id{6, 0}}},
      Op{.id = {6, 0}, .key = Key::map("k"), .value = str("x")},
      Op{.id = {7, 0}, .key = Key::map("t"), .action = Action::MakeTable},
      Op{.id = {8, 0}, .obj = Id{7, 0}, .key = Key::map("row"), .action = Action::MakeMap},
  };

  doc::Document deflated = text;
  deflated.deflate = {0x15, 0x23, 0x57};

  bool ok = true;
  ok &= write(dir / "op_set_load" / "text.bin", doc::document_chunk(text));
  ok &= write(dir / "op_set_load" / "map.bin", doc::document_chunk(map));
  ok &= write(dir / "op_set_load" / "deflated.bin", doc::document_chunk(deflated));
  ok &= write(dir / "op_set_load" / "empty.bin", doc::document_chunk(doc::Document{}));
  ok &= write(dir / "op_set_load" / "every_value.bin", doc::document_chunk(every_value()));
  return ok;
}

// Histories for the reconstruction harness, as document chunk bodies:
// random histories of one to four actors (marks, counters, concurrent
// edits, deletes), one with deflated columns, and one whose second change
// pastes 24 characters and sets 24 keys (a change large enough to be
// encoded as its ops arrive, out of order).
bool reconstruct_documents(const fs::path& dir) {
  namespace history = ulno_test::history;
  const fs::path d = dir / "reconstruct";
  bool ok = true;
  const auto body = [](const history::History& h) {
    return doc::document_body(history::write(h).document);
  };
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const history::History h = ulno_test::random_history::generate(
        {.seed = seed, .actors = seed, .changes = 6 + 4 * seed, .max_steps = 2 + seed});
    ok &= write(d / ("random_" + std::to_string(seed)), body(h));
  }
  history::Written w =
      history::write(ulno_test::random_history::generate({.seed = 9, .actors = 2, .changes = 8}));
  w.document.deflate = {0x15, 0x57, 0x83};
  w.document.deflate_changes = {0x23};
  ok &= write(d / "deflated", doc::document_body(w.document));

  history::History paste{.actors = {ByteVec(16, 0xaa), ByteVec(16, 0xbb)}};
  paste.changes.push_back(history::Change{
      .ops = {history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText},
              history::Op{.key = history::Key::map("m"), .action = history::Action::MakeMap}}});
  history::Change big{.actor = 1, .start_op = 3, .deps = {0}};
  history::Key after = history::Key::head();
  for (std::uint64_t i = 0; i < 24; ++i) {
    big.ops.push_back(history::Op{.obj = history::Id{1, 0},
                                  .key = after,
                                  .insert = true,
                                  .value = text(std::string(1, static_cast<char>('a' + i)))});
    after = history::Key::elem({3 + 2 * i, 1});
    big.ops.push_back(
        history::Op{.obj = history::Id{2, 0},
                    .key = history::Key::map("k" + std::to_string(23 - i)),
                    .value = doc::Scalar{doc::Scalar::Int{static_cast<std::int64_t>(i)}}});
  }
  paste.changes.push_back(std::move(big));
  ok &= write(d / "paste", body(paste));
  return ok;
}

// Saved documents of notes for the note road harness, behind its form
// byte: 00 then the saved document, 01 then a document chunk's body.
bool note_documents(const fs::path& dir) {
  namespace history = ulno_test::history;
  const fs::path d = dir / "note_document";
  const auto seed = [](std::uint8_t form, const ulno_test::ChunkBytes& bytes) {
    ulno_test::ChunkBytes out{form};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  bool ok = true;
  for (std::uint64_t s = 1; s <= 3; ++s) {
    const history::Written w = history::write(ulno_test::random_history::generate(
        {.seed = 20 + s, .actors = 1 + s, .changes = 8 + 4 * s}));
    ok &= write(d / ("random_" + std::to_string(s)), seed(0, doc::document_chunk(w.document)));
    ok &= write(d / ("random_body_" + std::to_string(s)), seed(1, doc::document_body(w.document)));
  }
  const history::History note = ulno_test::note_document::note_history(
      {.typed = "---\ntitle: N\n---\nab\u00e9", .from_b = "B", .from_c = "C", .tail = "!"});
  const history::Written w = history::write(note);
  ok &= write(d / "note", seed(0, doc::document_chunk(w.document)));
  ok &= write(d / "note_body", seed(1, doc::document_body(w.document)));
  ulno_test::ChunkBytes with_change = seed(0, doc::document_chunk(w.document));
  with_change.insert(with_change.end(), w.change_chunks.back().begin(),
                     w.change_chunks.back().end());
  ok &= write(d / "note_and_change", with_change);
  // The first change as a document chunk, B's change, that chunk again
  // (adding nothing) and A's last change, which waits on C's: a document
  // chunk inside a run of change chunks, and a change left waiting after it.
  history::History first = note;
  first.changes.resize(1);
  const ulno_test::ChunkBytes d0 = doc::document_chunk(history::write(first).document);
  ulno_test::ChunkBytes waits = seed(0, d0);
  for (const ulno_test::ChunkBytes* c : {&w.change_chunks[1], &d0, &w.change_chunks[3]})
    waits.insert(waits.end(), c->begin(), c->end());
  ok &= write(d / "waits_across_document", waits);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus <corpus folder>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  ByteSource src(0x5eed);
  const bool ok = vault_meta(dir, src) && item_blobs(dir, src) && singleton_blobs(dir, src) &&
                  catalog_texts(dir) && document_chunks(dir) && op_set_documents(dir) &&
                  reconstruct_documents(dir) && note_documents(dir);
  if (!ok) {
    std::fprintf(stderr, "make_fuzz_corpus: could not write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
