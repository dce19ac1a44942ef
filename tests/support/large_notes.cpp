// Large notes for benchmarks and tests. Every column goes through the
// column encoder's own state as the history is walked (no cells are kept),
// and each change body is written into one reused buffer.
#include "support/large_notes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "platform/crypto.hpp"
#include "support/bundle_chunk.hpp"
#include "support/column_cells.hpp"
#include "support/prose.hpp"
#include "support/raw_deflate.hpp"

namespace ulno_test {

// A named namespace: the support library compiles as one unit.
namespace large_notes {

using cells::ActionCol;
using cells::ActorCol;
using cells::ActorIdx;
using cells::BoolCol;
using cells::DeltaCol;
using cells::MetaCol;
using cells::StrCol;
using cells::UintCol;
using cells::ValueMeta;
using Hash = std::array<std::uint8_t, 32>;
using ulno::base::append_sleb128;
using ulno::base::append_uleb128;

// The value metadata of a one-byte string: length 1, type code 6.
constexpr std::uint64_t kCharMeta = (1 << 4) | 6;
// The metadata of no extra bytes: length 0, type code 7 (bytes).
constexpr std::uint64_t kNoExtraMeta = 7;
constexpr std::size_t kActorLen = 16;

// The typing clock: 60 to 400 ms between keystrokes, a pause of half a
// second to five seconds about one in 26, a break of half a minute to ten
// minutes one in 500. Seeded apart from the text.
class TypingClock {
 public:
  explicit TypingClock(std::uint64_t seed) : rng_(seed ^ 0x9e3779b97f4a7c15ULL) {}

  std::int64_t next() {
    const std::uint64_t r = rng_() % 1000;
    std::uint64_t gap = 60 + rng_() % 341;
    if (r < 2) {
      gap = 30'000 + rng_() % 570'001;
    } else if (r < 40) {
      gap = 500 + rng_() % 4'501;
    }
    now_ += static_cast<std::int64_t>(gap);
    return now_;
  }

 private:
  std::mt19937_64 rng_;
  std::int64_t now_ = kLargeNoteStart;
};

// One change of a shape: ops [start_op, start_op + ops).
struct ChangeRow {
  std::uint64_t seq = 1;
  std::uint64_t start_op = 1;
  std::uint64_t ops = 1;
  std::int64_t time = kLargeNoteStart;
  std::optional<std::uint64_t> dep{};  // the index of the change it depends on
};

// Calls f with every change of `s`, in history order.
template <class F>
void each_change(const LargeShape& s, F&& f) {
  if (s.kind != LargeShape::Kind::Typing) {
    f(ChangeRow{.ops = s.n + 1});
    if (s.kind == LargeShape::Kind::PasteThenDelete) {
      f(ChangeRow{.seq = 2,
                  .start_op = s.n + 2,
                  .ops = s.n - s.kept,
                  .time = kLargeNoteStart + kLargeNoteDeleteGap,
                  .dep = 0});
    }
    return;
  }
  f(ChangeRow{});
  TypingClock clock(s.seed);
  for (std::uint64_t i = 1; i <= s.n; ++i) {
    f(ChangeRow{.seq = i + 1, .start_op = i + 1, .time = clock.next(), .dep = i - 1});
  }
}

// The finished columns of one column list, in stored order, borrowed from
// the encoders that hold them.
class ColumnList {
 public:
  void add(std::uint32_t word, const ChunkBytes& bytes) { cols_.emplace_back(word, &bytes); }
  void clear() { cols_.clear(); }

  // uleb(#cols) (uleb(word) uleb(len))*
  void write_list(ChunkBytes& out) const {
    append_uleb128(out, cols_.size());
    for (const auto& [word, bytes] : cols_) {
      append_uleb128(out, word);
      append_uleb128(out, bytes->size());
    }
  }
  // The columns' bytes back to back.
  void write_data(ChunkBytes& out) const {
    for (const auto& [word, bytes] : cols_) out.insert(out.end(), bytes->begin(), bytes->end());
  }
  std::size_t data_size() const {
    std::size_t n = 0;
    for (const auto& [word, bytes] : cols_) n += bytes->size();
    return n;
  }

 private:
  std::vector<std::pair<std::uint32_t, const ChunkBytes*>> cols_;
};

// One column, encoded by its encoder state C::State as its values arrive.
template <class C>
class Streamed {
 public:
  using T = typename C::Value;

  void push(std::optional<T> v) {
    tressel::encoder::VecWriter<T> w(bytes_);
    state_.append(w, std::move(v));
  }

  // Ends the column and lists it in `out` under `word`; a column of nothing
  // but nulls (booleans: nothing but false) is left out unless `always`.
  // The bytes stay here until reset().
  void finish(ColumnList& out, std::uint32_t word, bool always = false) {
    if (always || !bytes_.empty() || !state_.holds_no_value()) {
      tressel::encoder::VecWriter<T> w(bytes_);
      state_.flush(w);
      out.add(word, bytes_);
    }
  }
  // Starts a new column in the same buffer.
  void reset() {
    bytes_.clear();
    state_ = typename C::State{};
  }

 private:
  ChunkBytes bytes_;
  typename C::State state_;
};

// Which chunk's operation columns: a change chunk's (object counter 02, no
// id columns, predecessors 70/71/73, insert always written), a bundle's
// (object counter delta 03, id columns, predecessors 70/71/73, insert
// always written) or a document's (object counter 02, id columns,
// successors 80/81/83, insert left out when all false, deletes no rows).
enum class Flavour : std::uint8_t { Change, Bundle, Document };

// How many of the characters a shape's ops after the inserts delete (the
// first ones: paste_then_delete).
std::size_t deletes(const LargeShape& s) {
  return s.kind == LargeShape::Kind::PasteThenDelete ? s.n - s.kept : 0;
}

// The operation columns of a run of the shape's ops, pushed in stored order.
class OpColumns {
 public:
  // Op n+2+i deletes op i+2 for i below `deleted`, n the text's length.
  OpColumns(Flavour f, std::string_view text, std::size_t deleted)
      : flavour_(f), text_(text), deleted_(deleted) {}

  // Op `id`: 1 makes the text at the root key "text"; up to n+1 it inserts
  // text[id - 2] after op id-1 (op 2 after the head); past that it deletes
  // op id-n, which in a document is no row but that row's successor.
  void push(std::uint64_t id) {
    const std::uint64_t n = text_.size();
    if (id > n + 1) {
      if (flavour_ != Flavour::Document) push_delete(id, id - n);
      return;
    }
    const bool make = id == 1;
    obj_actor_.push(make ? std::nullopt : std::optional(ActorIdx{0}));
    const std::optional<std::int64_t> obj = make ? std::nullopt : std::optional<std::int64_t>(1);
    if (flavour_ == Flavour::Bundle) {
      obj_delta_.push(obj);
    } else {
      obj_ctr_.push(obj ? std::optional<std::uint64_t>(1) : std::nullopt);
    }
    key_actor_.push(id <= 2 ? std::nullopt : std::optional(ActorIdx{0}));
    key_ctr_.push(make ? std::nullopt
                       : std::optional(static_cast<std::int64_t>(id == 2 ? 0 : id - 1)));
    key_str_.push(make ? std::optional<std::string_view>("text") : std::nullopt);
    if (flavour_ != Flavour::Change) {
      id_actor_.push(ActorIdx{0});
      id_ctr_.push(static_cast<std::int64_t>(id));
    }
    insert_.push(!make);
    action_.push(make ? Action::MakeText : Action::Set);
    meta_.push(ValueMeta(make ? 0 : kCharMeta));
    if (!make) values_.push_back(static_cast<std::uint8_t>(text_[id - 2]));
    // A document row's successor: the op that deletes it.
    const bool succ = flavour_ == Flavour::Document && !make && id - 2 < deleted_;
    pred_count_.push(std::uint64_t{succ ? 1u : 0u});
    if (succ) push_other(id + n);
  }

  // Lists the columns in stored order; they stay here until reset().
  void finish(ColumnList& out) {
    obj_actor_.finish(out, 0x01);
    if (flavour_ == Flavour::Bundle) {
      obj_delta_.finish(out, 0x03);
    } else {
      obj_ctr_.finish(out, 0x02);
    }
    key_actor_.finish(out, 0x11);
    key_ctr_.finish(out, 0x13);
    key_str_.finish(out, 0x15);
    if (flavour_ != Flavour::Change) {
      id_actor_.finish(out, 0x21);
      id_ctr_.finish(out, 0x23);
    }
    insert_.finish(out, 0x34, flavour_ != Flavour::Document);
    action_.finish(out, 0x42);
    meta_.finish(out, 0x56);
    if (!values_.empty()) out.add(0x57, values_);
    const std::uint32_t pred = flavour_ == Flavour::Document ? 0x80 : 0x70;
    pred_count_.finish(out, pred);
    pred_actor_.finish(out, pred | 0x01);
    pred_ctr_.finish(out, pred | 0x03);
  }

  void reset() {
    for (auto* c : {&obj_actor_, &key_actor_, &id_actor_, &pred_actor_}) c->reset();
    for (auto* c : {&obj_ctr_, &pred_count_}) c->reset();
    for (auto* c : {&obj_delta_, &key_ctr_, &id_ctr_, &pred_ctr_}) c->reset();
    key_str_.reset();
    insert_.reset();
    action_.reset();
    meta_.reset();
    values_.clear();
  }

 private:
  using Action = doc::Action;

  // Op `id` of a change chunk or a bundle deleting the element of op
  // `target`, with that op as its one predecessor.
  void push_delete(std::uint64_t id, std::uint64_t target) {
    obj_actor_.push(ActorIdx{0});
    if (flavour_ == Flavour::Bundle) {
      obj_delta_.push(std::int64_t{1});
    } else {
      obj_ctr_.push(std::uint64_t{1});
    }
    key_actor_.push(ActorIdx{0});
    key_ctr_.push(static_cast<std::int64_t>(target));
    key_str_.push(std::nullopt);
    if (flavour_ == Flavour::Bundle) {
      id_actor_.push(ActorIdx{0});
      id_ctr_.push(static_cast<std::int64_t>(id));
    }
    insert_.push(false);
    action_.push(Action::Delete);
    meta_.push(ValueMeta(0));
    pred_count_.push(std::uint64_t{1});
    push_other(target);
  }
  // One predecessor or successor: op `counter` by actor 0.
  void push_other(std::uint64_t counter) {
    pred_actor_.push(ActorIdx{0});
    pred_ctr_.push(static_cast<std::int64_t>(counter));
  }

  Flavour flavour_;
  std::string_view text_;
  std::size_t deleted_;
  Streamed<ActorCol> obj_actor_, key_actor_, id_actor_, pred_actor_;
  Streamed<UintCol> obj_ctr_, pred_count_;
  Streamed<DeltaCol> obj_delta_, key_ctr_, id_ctr_, pred_ctr_;
  Streamed<StrCol> key_str_;
  Streamed<BoolCol> insert_;
  Streamed<ActionCol> action_;
  Streamed<MetaCol> meta_;
  ChunkBytes values_;
};

// The change columns of a document or a bundle (no change has a message or
// extra bytes).
class ChangeColumns {
 public:
  explicit ChangeColumns(Flavour f) : bundle_(f == Flavour::Bundle) {}

  void push(const ChangeRow& c) {
    author_.push(ActorIdx{0});
    seq_.push(static_cast<std::int64_t>(c.seq));
    if (bundle_) start_op_.push(static_cast<std::int64_t>(c.start_op));
    max_op_.push(static_cast<std::int64_t>(c.start_op + c.ops - 1));
    time_.push(c.time);
    dep_count_.push(c.dep ? 1 : 0);
    if (c.dep) deps_.push(static_cast<std::int64_t>(*c.dep));
    if (bundle_) {
      extra_len_.push(0);
    } else {
      extra_meta_.push(ValueMeta(kNoExtraMeta));
    }
  }

  void finish(ColumnList& out) {
    author_.finish(out, 0x01);
    seq_.finish(out, 0x03);
    if (bundle_) {
      start_op_.finish(out, 0x13);
      max_op_.finish(out, 0x23);
      time_.finish(out, 0x33);
      dep_count_.finish(out, 0x50);
      deps_.finish(out, 0x53);
      extra_len_.finish(out, 0x60);
    } else {
      max_op_.finish(out, 0x13);
      time_.finish(out, 0x23);
      dep_count_.finish(out, 0x40);
      deps_.finish(out, 0x43);
      extra_meta_.finish(out, 0x56);
    }
  }

 private:
  bool bundle_;
  Streamed<ActorCol> author_;
  Streamed<DeltaCol> seq_, start_op_, max_op_, time_, deps_;
  Streamed<UintCol> dep_count_, extra_len_;
  Streamed<MetaCol> extra_meta_;
};

void append_actor(ChunkBytes& out) {
  append_uleb128(out, kActorLen);
  out.insert(out.end(), kActorLen, kLargeNoteActor);
}

constexpr std::uint8_t kMagic[4] = {0x85, 0x6f, 0x4a, 0x83};

// Magic, the first 4 bytes of `hash`, the type, uleb(length), the payload.
void append_chunk(ChunkBytes& out, std::uint8_t type, const Hash& hash,
                  std::span<const std::uint8_t> payload) {
  out.insert(out.end(), kMagic, kMagic + 4);
  out.insert(out.end(), hash.begin(), hash.begin() + 4);
  out.push_back(type);
  append_uleb128(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

// Room for the longest chunk header: magic, checksum, type, uleb(length).
constexpr std::size_t kHeaderRoom = 4 + 4 + 1 + 10;

// Makes `out`, which holds kHeaderRoom bytes and then a body, the chunk of
// that body: the header is written to end where the body begins, its
// checksum from the hash over the type, the length and the body (which
// then lie back to back), and the room before it is dropped.
void frame(ChunkBytes& out, std::uint8_t type) {
  ChunkBytes head(kMagic, kMagic + 4);
  head.insert(head.end(), 4, 0);
  head.push_back(type);
  append_uleb128(head, out.size() - kHeaderRoom);
  const std::size_t at = kHeaderRoom - head.size();
  std::copy(head.begin(), head.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  const Hash h = ulno::platform::sha256(std::span(out).subspan(at + 8));
  std::copy(h.begin(), h.begin() + 4, out.begin() + static_cast<std::ptrdiff_t>(at + 4));
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The change bodies of a shape, one at a time in one reused buffer, each
// depending on the hash of the one before.
class ChangeBodies {
 public:
  ChangeBodies(std::string_view text, std::size_t deleted) : ops_(Flavour::Change, text, deleted) {}

  // The body of `c`; hash() is then its hash.
  std::span<const std::uint8_t> body(const ChangeRow& c) {
    ops_.reset();
    for (std::uint64_t id = c.start_op; id < c.start_op + c.ops; ++id) ops_.push(id);
    cols_.clear();
    if (c.ops > 0) ops_.finish(cols_);
    body_.clear();
    append_uleb128(body_, c.dep ? 1 : 0);
    if (c.dep) body_.insert(body_.end(), hash_.begin(), hash_.end());
    append_actor(body_);
    append_uleb128(body_, c.seq);
    append_uleb128(body_, c.start_op);
    append_sleb128(body_, c.time);
    append_uleb128(body_, 0);  // no message
    append_uleb128(body_, 0);  // no other actors
    cols_.write_list(body_);
    cols_.write_data(body_);
    // The change hash: over the type byte, uleb(body length), the body.
    ChunkBytes head{1};
    append_uleb128(head, body_.size());
    ulno::platform::Sha256 sha;
    sha.update(head);
    sha.update(body_);
    hash_ = sha.finish();
    return body_;
  }
  const Hash& hash() const { return hash_; }

 private:
  OpColumns ops_;
  ColumnList cols_;
  ChunkBytes body_;
  Hash hash_{};
};

ChunkBytes change_chunks(const LargeShape& s, std::string_view text, bool compressed) {
  ChunkBytes out;
  ChangeBodies bodies(text, deletes(s));
  each_change(s, [&](const ChangeRow& c) {
    const std::span<const std::uint8_t> body = bodies.body(c);
    if (compressed) {
      append_chunk(out, 2, bodies.hash(), raw_deflate(body));
    } else {
      append_chunk(out, 1, bodies.hash(), body);
    }
  });
  return out;
}

// Every change of `s` in one change column list and every op in one op
// column list (list order is op order here), finished and listed.
struct AllColumns {
  AllColumns(const LargeShape& s, std::string_view text, Flavour f)
      : ops(f, text, deletes(s)), changes(f) {
    each_change(s, [this](const ChangeRow& c) {
      changes.push(c);
      for (std::uint64_t id = c.start_op; id < c.start_op + c.ops; ++id) ops.push(id);
    });
    changes.finish(change_list);
    ops.finish(op_list);
  }

  // The room for the chunk header and `before` bytes, reserved for the
  // whole body.
  ChunkBytes chunk_start(std::size_t before) const {
    ChunkBytes out;
    out.reserve(kHeaderRoom + before + 64 + change_list.data_size() + op_list.data_size());
    out.resize(kHeaderRoom);
    return out;
  }

  OpColumns ops;
  ChangeColumns changes;
  ColumnList change_list, op_list;
};

ChunkBytes document(const LargeShape& s, std::string_view text) {
  Hash head{};
  std::uint64_t last = 0;
  {
    ChangeBodies bodies(text, deletes(s));
    each_change(s, [&](const ChangeRow& c) {
      bodies.body(c);
      last = c.seq - 1;
    });
    head = bodies.hash();
  }
  const AllColumns all(s, text, Flavour::Document);
  ChunkBytes out = all.chunk_start(kActorLen + head.size());
  append_uleb128(out, 1);
  append_actor(out);
  append_uleb128(out, 1);  // the head: the last change
  out.insert(out.end(), head.begin(), head.end());
  all.change_list.write_list(out);
  all.op_list.write_list(out);
  all.change_list.write_data(out);
  all.op_list.write_data(out);
  append_uleb128(out, last);
  frame(out, 0);
  return out;
}

ChunkBytes bundle(const LargeShape& s, std::string_view text) {
  const AllColumns all(s, text, Flavour::Bundle);
  ChunkBytes out = all.chunk_start(kActorLen);
  append_uleb128(out, 0);  // no outside dependencies
  append_uleb128(out, 1);
  append_actor(out);
  all.change_list.write_list(out);
  all.change_list.write_data(out);
  all.op_list.write_list(out);
  all.op_list.write_data(out);
  frame(out, 3);
  return out;
}

history::Op op_of(std::uint64_t id, std::string_view text) {
  if (id == 1)
    return history::Op{.key = history::Key::map("text"), .action = doc::Action::MakeText};
  if (id > text.size() + 1) {
    const history::Id target{id - text.size(), 0};
    return history::Op{.obj = history::Id{1, 0},
                       .key = history::Key::elem(target),
                       .action = doc::Action::Delete,
                       .pred = {target}};
  }
  return history::Op{.obj = history::Id{1, 0},
                     .key = id == 2 ? history::Key::head() : history::Key::elem({id - 1, 0}),
                     .insert = true,
                     .value = doc::str(std::string(1, text[id - 2]))};
}

}  // namespace large_notes

std::string_view form_name(SavedForm f) {
  switch (f) {
    case SavedForm::Document:
      return "document";
    case SavedForm::Changes:
      return "changes";
    case SavedForm::Compressed:
      return "compressed";
    case SavedForm::Bundle:
      return "bundle";
  }
  return "?";
}

std::string large_text(const LargeShape& s) {
  std::mt19937_64 rng(s.seed);
  Prose prose;
  std::string out(s.n, '\0');
  for (char& c : out) c = prose.next(rng);
  return out;
}

std::string large_note_text(const LargeShape& s) {
  return large_text(s).substr(large_notes::deletes(s));
}

ChunkBytes large_note(const LargeShape& s, SavedForm form) {
  const std::string text = large_text(s);
  switch (form) {
    case SavedForm::Document:
      return large_notes::document(s, text);
    case SavedForm::Changes:
      return large_notes::change_chunks(s, text, false);
    case SavedForm::Compressed:
      return large_notes::change_chunks(s, text, true);
    case SavedForm::Bundle:
      return large_notes::bundle(s, text);
  }
  return {};
}

history::History large_history(const LargeShape& s) {
  const std::string text = large_text(s);
  history::History h{.actors = {ChunkBytes(large_notes::kActorLen, kLargeNoteActor)}};
  large_notes::each_change(s, [&](const large_notes::ChangeRow& c) {
    history::Change hc{.seq = c.seq, .start_op = c.start_op, .time = c.time};
    if (c.dep) hc.deps = {static_cast<std::size_t>(*c.dep)};
    for (std::uint64_t id = c.start_op; id < c.start_op + c.ops; ++id) {
      hc.ops.push_back(large_notes::op_of(id, text));
    }
    h.changes.push_back(std::move(hc));
  });
  return h;
}

ChunkBytes plain_note(const history::History& h, const history::Written& w, SavedForm form) {
  ChunkBytes out;
  const auto append = [&out](const ChunkBytes& c) { out.insert(out.end(), c.begin(), c.end()); };
  switch (form) {
    case SavedForm::Document:
      return doc::document_chunk(w.document);
    case SavedForm::Changes:
      for (const ChunkBytes& c : w.change_chunks) append(c);
      break;
    case SavedForm::Compressed:
      for (const ChunkBytes& c : w.change_chunks) append(compressed_change_chunk(body_of(c)));
      break;
    case SavedForm::Bundle:
      return bundle::bundle_chunk(bundle::bundle_of(h));
  }
  return out;
}

history::History key_sets(std::size_t n) {
  history::History h{.actors = {ChunkBytes(16, 0x10)}};
  history::Change c{};
  for (std::size_t i = 0; i < n; ++i) {
    history::Op op{.key = history::Key::map("k"),
                   .value = history::Scalar{history::Scalar::Boolean{true}}};
    if (i > 0) op.pred = {history::Id{i, 0}};
    c.ops.push_back(std::move(op));
  }
  h.changes.push_back(std::move(c));
  return h;
}

}  // namespace ulno_test
