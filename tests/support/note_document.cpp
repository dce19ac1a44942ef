// Saved documents of protocol 0.2 notes for tests.
#include "support/note_document.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ambrel/values/op_set2/types.hpp"

namespace ulno_test::note_document {

namespace {

using ambrel::op_set2::types::CowStr;
using history::Action;
using history::Change;
using history::Id;
using history::Key;
using history::Op;

// These are indexes into the actors of note_history, whose ids are 16 bytes of 0xa1, 0xb2 and
// 0xc3.
constexpr std::uint32_t kA = 0, kB = 1, kC = 2;
// Op 1 of actor A, the MakeText op of the first change.
constexpr Id kText{1, kA};

// The code points of `s`, each with its UTF-8 bytes: a code point starts at
// every byte that is not a continuation byte (10xxxxxx).
std::vector<std::string> code_points(const std::string& s) {
  std::vector<std::string> out;
  for (const char ch : s) {
    // The out.empty() test makes a leading stray continuation byte start a code point too; "é" (C3
    // A9) stays one entry.
    if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80 || out.empty()) out.emplace_back();
    out.back().push_back(ch);
  }
  return out;
}

std::uint64_t next_op(const Change& c) {
  // With start op 1 and three ops, the next op is 4.
  return c.start_op + c.ops.size();
}

// `c` typing `s` after `after` (none: at the head of the text), each
// character after the one before; returns the id of the last character
// typed (`after` when `s` is empty).
std::optional<Id> type_into(Change& c, const std::string& s, std::optional<Id> after) {
  Key key = after ? Key::elem(*after) : Key::head();
  std::optional<Id> last = after;
  for (const std::string& cp : code_points(s)) {
    last = Id{next_op(c), c.actor};
    c.ops.push_back(Op{.obj = kText,
                       .key = key,
                       .insert = true,
                       .value = history::Scalar{history::Scalar::Str{CowStr::owned(cp)}}});
    key = Key::elem(*last);
  }
  return last;
}

}  // namespace

// This concatenation order is the order note_history makes the characters merge in.
std::string text_of(const Edits& e) {
  return e.typed + e.from_c + e.from_b + e.tail;
}

history::History note_history(const Edits& e) {
  history::History h{.actors = {ChunkBytes(16, 0xa1), ChunkBytes(16, 0xb2), ChunkBytes(16, 0xc3)}};
  Change first{.actor = kA, .seq = 1, .start_op = 1, .time = 1700000000000};
  first.ops.push_back(Op{.key = Key::map("text"), .action = Action::MakeText});
  const std::optional<Id> typed_end = type_into(first, e.typed, std::nullopt);
  // Both concurrent changes start at this counter. For example, typed "ab" uses ops 1 to 3, so
  // both start at op 4.
  const std::uint64_t concurrent_op = next_op(first);
  h.changes.push_back(std::move(first));

  std::vector<std::size_t> merged;
  std::optional<Id> last = typed_end;
  for (const auto& [actor, piece] : {std::pair{kC, &e.from_c}, std::pair{kB, &e.from_b}}) {
    if (piece->empty()) continue;
    Change c{
        .actor = actor, .seq = 1, .start_op = concurrent_op, .time = 1700000060000, .deps = {0}};
    // C's characters come first, so the text's last character is B's when B
    // typed any.
    last = type_into(c, *piece, typed_end);
    merged.push_back(h.changes.size());
    h.changes.push_back(std::move(c));
  }
  if (!e.tail.empty()) {
    std::uint64_t start = concurrent_op;
    // The tail starts past every merged change's ops. For example, C typing 2 characters from op 4
    // reaches op 6 and B typing 3 reaches op 7, so the tail starts at 7.
    for (const std::size_t i : merged) start = std::max(start, next_op(h.changes[i]));
    Change c{.actor = kA,
             .seq = 2,
             .start_op = start,
             .time = 1700000120000,
             .deps = merged.empty() ? std::vector<std::size_t>{0} : merged};
    // `last` is B's last character if B typed, else C's, else typed_end.
    type_into(c, e.tail, last);
    h.changes.push_back(std::move(c));
  }
  return h;
}

void add_table(history::History& h) {
  std::uint64_t start = 1;
  // Only actors A and B are tracked; a change by C leaves seq untouched.
  std::array<std::uint64_t, 2> seq = {1, 1};
  for (const Change& c : h.changes) {
    start = std::max(start, next_op(c));
    if (c.actor < seq.size()) seq[c.actor] = c.seq + 1;
  }
  // The MakeTable op takes counter `start`, "created" takes start + 1 and "pinned" takes start +
  // 2.
  const Id table{start, kA};
  const auto put = [&](const char* key, std::int64_t v, std::vector<Id> pred) {
    return Op{.obj = table,
              .key = Key::map(key),
              .value = history::Scalar{history::Scalar::Int{v}},
              .pred = std::move(pred)};
  };
  // This assumes h holds at least one change, which note_history always provides.
  const std::size_t last = h.changes.size() - 1;
  h.changes.push_back(Change{.actor = kA,
                             .seq = seq[kA],
                             .start_op = start,
                             .deps = {last},
                             .ops = {Op{.key = Key::map("meta"), .action = Action::MakeTable},
                                     put("created", 1700000000, {}), put("pinned", 0, {})}});
  // B sets "pinned" to 1 over A's op start + 2, depending on A's table change.
  h.changes.push_back(Change{.actor = kB,
                             .seq = seq[kB],
                             .start_op = start + 3,
                             .deps = {last + 1},
                             .ops = {put("pinned", 1, {Id{start + 2, kA}})}});
}

ChunkBytes document(const Edits& e) {
  return doc::document_chunk(history::write(note_history(e)).document);
}

}  // namespace ulno_test::note_document
