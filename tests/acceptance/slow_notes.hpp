// Saved notes that take the engine long to load, and vaults of them, for the
// tests that stop a run while a note loads. A vault holds the good note
// Hello.md first and then `copies` slow notes: a test sends its signal a
// moment (at most a few hundred ms) after Hello.md is staged, and the slow
// loads after it last seconds in an optimised build on an idle machine, so
// the signal always lands while one of them loads, never after the export
// is in place. Each note is made once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "acceptance/tool_runner.hpp"
#include "base/bytes.hpp"
#include "support/change_chunk.hpp"
#include "support/hostile_notes.hpp"
#include "support/large_notes.hpp"
#include "support/load_bombs.hpp"
#include "support/sealer.hpp"

namespace ulno_accept {

// 10^6 characters typed one change each, saved as one bundle: about 2 s
// (every change is rebuilt, hashed and applied).
inline const std::string& typed_bundle_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b = ulno_test::large_note(ulno_test::LargeShape::typing(1'000'000),
                                                          ulno_test::SavedForm::Bundle);
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// 2 * 10^6 characters typed in one change, saved as one change chunk: about
// 0.7 s, every long stretch of it that change's.
inline const std::string& long_change_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b = ulno_test::bombs::long_change(2'000'000, false);
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// The same change depending on a change that no chunk holds: it waits, and
// the note is refused once loaded.
inline const std::string& waiting_change_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes body =
        ulno_test::bombs::typed_change_body(2'000'000);  // starts with 00: no dependencies
    ulno_test::ChunkBytes waits{1};
    waits.insert(waits.end(), 32, 0xee);
    waits.insert(waits.end(), body.begin() + 1, body.end());
    const ulno_test::ChunkBytes b = ulno_test::chunk(1, waits);
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// 4 * 10^6 maps made in one change, each at the root key "k", saved as one
// compressed change chunk: about 2 s, most of it spent on objects (the
// object table is sized, filled and freed, and every op is placed). Its
// op columns are single runs:
//   15 key string  n "k"      34 insert  n false    42 action  n MakeMap (0)
//   56 value meta  n null     70 pred count  n 0
// with n / 40 zero extra bytes: the load budget lets a chunk declare ops
// only in proportion to the bytes it inflates to.
inline const std::string& objects_note() {
  static const std::string saved = [] {
    constexpr std::uint64_t n = 4'000'000;
    const auto run = [](std::uint64_t count, auto&& value) {
      ulno_test::ChunkBytes b;
      ulno::base::append_sleb128(b, static_cast<std::int64_t>(count));
      value(b);
      return b;
    };
    const auto uint = [](std::uint64_t v) {
      return [v](ulno_test::ChunkBytes& b) { ulno::base::append_uleb128(b, v); };
    };
    ulno_test::ChangeBody body;
    body.actor = ulno_test::ChunkBytes(16, 0x0b);
    body.columns.emplace_back(0x15, run(n, [](ulno_test::ChunkBytes& b) {
                                b.push_back(1);
                                b.push_back('k');
                              }));
    ulno_test::ChunkBytes insert;
    ulno::base::append_uleb128(insert, n);
    body.columns.emplace_back(0x34, insert);
    body.columns.emplace_back(0x42, run(n, uint(0)));
    body.columns.emplace_back(0x56, run(n, uint(0)));
    body.columns.emplace_back(0x70, run(n, uint(0)));
    body.extra = ulno_test::ChunkBytes(n / 40, 0);
    const ulno_test::ChunkBytes c =
        ulno_test::compressed_change_chunk(ulno_test::change_body(body));
    return std::string(c.begin(), c.end());
  }();
  return saved;
}

// 3.5 * 10^6 sets of one root key in one change, as one document chunk of
// 173 bytes: every op of the change but the one that makes the text is
// parked while the rows are walked (they come by key, before the text's),
// and taken once that one arrives.
inline const std::string& key_sets_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b = ulno_test::hostile::key_sets(3'500'000);
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// A change chunk, then a document chunk of one change of 4 * 10^6 ops (key
// sets, whose rows come out of op order): a document chunk after the
// first has its changes rebuilt whole.
inline const std::string& rebuilt_change_note() {
  static const std::string saved = [] {
    ulno_test::ChunkBytes b = ulno_test::bombs::long_change(2, false);
    const ulno_test::ChunkBytes doc = ulno_test::hostile::key_sets(4'000'000);
    b.insert(b.end(), doc.begin(), doc.end());
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// 500 MiB inflated: the extra bytes of one compressed change chunk, or the
// action column of a document chunk (which then does not read).
inline const std::string& inflated_change_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b =
        ulno_test::bombs::compressed_op_bomb(1, std::uint64_t{500} << 20);
    return std::string(b.begin(), b.end());
  }();
  return saved;
}
inline const std::string& inflated_column_note() {
  static const std::string saved = [] {
    const ulno_test::ChunkBytes b =
        ulno_test::bombs::deflated_column_bomb(0x42, std::uint64_t{500} << 20);
    return std::string(b.begin(), b.end());
  }();
  return saved;
}

// Hello.md, then `copies` protocol 0.2 notes saved as `slow`.
inline ulno_test::SealedVault slow_vault(const std::string& slow, std::size_t copies) {
  ulno_test::VaultOptions o;
  o.notes = {{.id = ulno_test::v7_note_id(1), .text = kHelloNote}};
  for (std::size_t i = 0; i < copies; ++i) {
    o.notes.push_back({.id = ulno_test::v7_note_id(static_cast<std::uint32_t>(i + 2)),
                       .text = slow,
                       .kind = ulno_test::ItemKind::Nc05});
  }
  return ulno_test::seal_vault(o);
}

}  // namespace ulno_accept
