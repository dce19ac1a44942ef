// The hostile note builders (support/hostile_notes.hpp): at small sizes each
// shape is byte for byte what the plain writers make of the same history,
// and the engine loads it to the state the history describes (or refuses it
// for the reason the shape is made for).
#include "support/hostile_notes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "checks/engine_doc.hpp"
#include "platform/cancel.hpp"
#include "support/bundle_chunk.hpp"
#include "support/history_writer.hpp"

namespace ulno_test {
namespace ambrel_hostile_notes_test {

// History, Change, Op, Id, Key, Action, Scalar.
using namespace history;
using ambrel::exid::ExId;
using ambrel::types::Prop;
using hostile::Form;

// The value that every key set and mark op carries; key_holds_true looks for this boolean.
const Scalar kTrue{Scalar::Boolean{true}};

// A history of one actor, 16 bytes of hostile::kHostileActor, with no changes yet; actor index 0
// in each Id below refers to it.
History one_actor() {
  return History{.actors = {ChunkBytes(16, hostile::kHostileActor)}};
}

// A put of true at the root key "k"; with a pred the op overwrites an earlier put of "k", and
// without one it is a first set.
Op key_set(std::optional<Id> pred) {
  Op op{.key = Key::map("k"), .value = kTrue};
  if (pred) op.pred = {*pred};
  return op;
}

// The first change's extra bytes: `padding` zeros.
void pad(History& h, std::uint64_t padding) {
  // Requires at least one change in h, since front() on an empty vector is undefined.
  h.changes.front().extra = ChunkBytes(padding, 0);
}

// Op 1 of every first change below, so Id{1, 0} names the text object.
const Op kMakeText{.key = Key::map("text"), .action = Action::MakeText};

// After the text, key set i has counter i+2 and names counter i+1 as its pred, so each set
// overwrites the one before; with n = 3 the counters are 2, 3 and 4, with preds none, (2, 0) and
// (3, 0).
History key_sets(std::uint64_t n, std::uint64_t padding) {
  History h = one_actor();
  Change c{.ops = {kMakeText}};
  for (std::uint64_t i = 0; i < n; ++i)
    c.ops.push_back(key_set(i == 0 ? std::nullopt : std::optional(Id{i + 1, 0})));
  h.changes.push_back(std::move(c));
  pad(h, padding);
  return h;
}

// Op 2 makes the list "l" (counter 2); map i has counter i+3 and is inserted after the element at
// counter i+2, the first at the head, so the list holds n maps at indexes 0..n-1.
History make_maps(std::uint64_t n, std::uint64_t padding) {
  History h = one_actor();
  Change c{.ops = {kMakeText, Op{.key = Key::map("l"), .action = Action::MakeList}}};
  for (std::uint64_t i = 0; i < n; ++i) {
    c.ops.push_back(Op{.obj = Id{2, 0},
                       .key = i == 0 ? Key::head() : Key::elem({i + 2, 0}),
                       .insert = true,
                       .action = Action::MakeMap});
  }
  h.changes.push_back(std::move(c));
  pad(h, padding);
  return h;
}

// Map i (counter i+2) is made at key "m" inside object (i+1, 0), the root for i = 0, so each map
// sits in the one made just before and the chain is n deep.
History nested_maps(std::uint64_t n, std::uint64_t padding) {
  History h = one_actor();
  Change c{.ops = {kMakeText}};
  for (std::uint64_t i = 0; i < n; ++i) {
    c.ops.push_back(Op{.obj = i == 0 ? std::nullopt : std::optional(Id{i + 1, 0}),
                       .key = Key::map("m"),
                       .action = Action::MakeMap});
  }
  h.changes.push_back(std::move(c));
  pad(h, padding);
  return h;
}

// The element "a" has counter 2; all n marks are inserted after it, each with a name of name_bytes
// bytes, and the text read back stays "a".
History marks(std::uint64_t n, std::size_t name_bytes, std::uint64_t padding) {
  History h = one_actor();
  Change c{
      .ops = {kMakeText,
              Op{.obj = Id{1, 0}, .key = Key::head(), .insert = true, .value = doc::str("a")}}};
  for (std::uint64_t i = 0; i < n; ++i) {
    c.ops.push_back(Op{.obj = Id{1, 0},
                       .key = Key::elem({2, 0}),
                       .insert = true,
                       .action = Action::Mark,
                       .value = kTrue,
                       .mark_name = hostile::mark_name(name_bytes)});
  }
  h.changes.push_back(std::move(c));
  pad(h, padding);
  return h;
}

// Change 1 of the author makes the text; changes 2..n+1 set the key "k",
// one each. With `chain` each depends on the change before and (from the
// second key set) is over the key set before; the padding goes to change 2
// (the first a waiting bundle holds), else to change 1.
History key_set_changes(std::uint64_t n, bool chain, std::uint64_t padding) {
  History h = one_actor();
  h.changes.push_back(Change{.ops = {kMakeText}});
  for (std::uint64_t i = 1; i <= n; ++i) {
    // Change i starts at op i+1 and holds one op, so its key set has counter i+1 and the pred (i,
    // 0) names the previous change's key set; deps hold the index of the change before, so change
    // 1 depends on change 0.
    Change c{.seq = i + 1, .start_op = i + 1};
    c.ops.push_back(key_set(chain && i > 1 ? std::optional(Id{i, 0}) : std::nullopt));
    if (chain) c.deps = {i - 1};
    h.changes.push_back(std::move(c));
  }
  h.changes.at(chain ? 1 : 0).extra = ChunkBytes(padding, 0);
  return h;
}

// Only the first change chunk is used: its body is rewrapped as a compressed change chunk.
ChunkBytes compressed(const History& h) {
  return compressed_change_chunk(body_of(history::write(h).change_chunks.at(0)));
}

// The bundle holds the changes from index `first` on; with 1, the text change that the first
// bundled change depends on is left out.
ChunkBytes bundled(const History& h, std::size_t first = 0) {
  return bundle::bundle_chunk(bundle::bundle_of(h, first));
}

ChunkBytes document(const History& h, bool wrong_head) {
  doc::Document d = history::write(h).document;
  d.deflate_changes = {0x57};
  // Flipping every bit of the first head's first byte makes the stored head disagree with the
  // changes, which the engine reports as mismatching heads.
  if (wrong_head) d.heads.at(0)[0] ^= 0xff;
  return doc::document_chunk(d);
}

// Each case builds a shape with the hostile builder and again from the same history with the plain
// writers, and the two byte strings must be equal.
TEST(HostileNotes, EveryShapeIsWhatThePlainWritersMake) {
  struct Case {
    std::string shape;
    std::function<ChunkBytes(std::uint64_t n, std::uint64_t padding)> made, plain;
  };
  const std::vector<Case> cases = {
      {"key sets", [](auto n, auto p) { return hostile::key_sets(n, p); },
       [](auto n, auto p) { return document(key_sets(n, p), false); }},
      {"key sets, wrong head", [](auto n, auto p) { return hostile::key_sets(n, p, true); },
       [](auto n, auto p) { return document(key_sets(n, p), true); }},
      {"make maps, compressed",
       [](auto n, auto p) { return hostile::make_maps(n, Form::Compressed, p); },
       [](auto n, auto p) { return compressed(make_maps(n, p)); }},
      {"make maps, bundle", [](auto n, auto p) { return hostile::make_maps(n, Form::Bundle, p); },
       [](auto n, auto p) { return bundled(make_maps(n, p)); }},
      {"nested maps", [](auto n, auto p) { return hostile::nested_maps(n, p); },
       [](auto n, auto p) { return bundled(nested_maps(n, p)); }},
      {"marks, short name", [](auto n, auto p) { return hostile::marks(n, 4, p); },
       [](auto n, auto p) { return compressed(marks(n, 4, p)); }},
      {"marks, long name", [](auto n, auto p) { return hostile::marks(n, 300, p); },
       [](auto n, auto p) { return compressed(marks(n, 300, p)); }},
      {"waiting bundle", [](auto n, auto p) { return hostile::waiting_bundle(n, p); },
       [](auto n, auto p) { return bundled(key_set_changes(n, true, p), 1); }},
      {"independent bundle", [](auto n, auto p) { return hostile::independent_bundle(n, p); },
       [](auto n, auto p) { return bundled(key_set_changes(n, false, p)); }},
  };
  // One op or change, two and three (runs begin), and enough for long runs.
  for (const Case& c : cases) {
    for (const std::uint64_t n : {1, 2, 3, 40}) {
      for (const std::uint64_t padding : {0, 300}) {
        SCOPED_TRACE(c.shape + " n " + std::to_string(n) + " padding " + std::to_string(padding));
        EXPECT_EQ(c.made(n, padding), c.plain(n, padding));
      }
    }
  }
}

using Doc = ambrel::Ambrel;

// Looks up prop in obj at the current heads and returns the id of the value found, which for an
// object is what the next lookup descends into; a failed lookup and an absent value both give
// nullopt.
std::optional<ExId> at(const Doc& d, const ExId& obj, Prop prop) {
  auto got = d.get_for(obj, prop, std::nullopt);
  if (!got || !*got) return std::nullopt;
  return (*got)->second;
}

// True only when the lookup succeeds, finds a value, that value is not an object, and its debug
// form is the boolean true scalar.
bool key_holds_true(const Doc& d) {
  auto got = d.get_for(ExId::root(), Prop("k"), std::nullopt);
  return got && *got && !(*got)->first.is_object() &&
         (*got)->first.debug() == "Scalar(Boolean(true))";
}

// The size for the load tests: n ops or changes, so the independent bundle makes n + 1 = 51 heads.
constexpr std::uint64_t n = 50;

// Each case's bytes are loaded through engine_doc::loaded, and its check runs on the resulting
// document.
TEST(HostileNotes, TheEngineLoadsEachSmallShapeToItsState) {
  struct Case {
    std::string shape;
    ChunkBytes bytes;
    std::function<void(const Doc&)> check;
  };
  const std::vector<Case> cases = {
      {"key sets: k is true, one head", hostile::key_sets(n, 4096),
       [](const Doc& d) {
         EXPECT_TRUE(key_holds_true(d));
         EXPECT_EQ(d.get_heads().size(), 1u);
       }},
      {"make maps: a list of n maps", hostile::make_maps(n, Form::Compressed, 4096),
       [](const Doc& d) {
         const auto list = at(d, ExId::root(), Prop("l"));
         ASSERT_TRUE(list);
         // A list of n maps has indexes 0..n-1, so index n-1 must be present and index n absent.
         EXPECT_TRUE(at(d, *list, Prop(Prop::Seq{n - 1})));
         EXPECT_FALSE(at(d, *list, Prop(Prop::Seq{n})));
       }},
      {"make maps as a bundle", hostile::make_maps(n, Form::Bundle),
       [](const Doc& d) {
         const auto list = at(d, ExId::root(), Prop("l"));
         ASSERT_TRUE(list);
         EXPECT_TRUE(at(d, *list, Prop(Prop::Seq{n - 1})));
       }},
      {"nested maps: n deep", hostile::nested_maps(n),
       [](const Doc& d) {
         // Descends through "m" n times from the root; each step must find an inner map, and the
         // innermost map has no "m".
         ExId obj = ExId::root();
         for (std::uint64_t depth = 0; depth < n; ++depth) {
           const auto inner = at(d, obj, Prop("m"));
           ASSERT_TRUE(inner) << depth;
           obj = *inner;
         }
         EXPECT_FALSE(at(d, obj, Prop("m")));
       }},
      {"marks: the text is a", hostile::marks(n, 64, 4096),
       [](const Doc& d) {
         const auto text = at(d, ExId::root(), Prop("text"));
         ASSERT_TRUE(text);
         // Marks add no characters, so the text is the single element "a"; value_or("?") makes a
         // failed read show as "?" rather than throw.
         EXPECT_EQ(d.text_for(*text, std::nullopt).value_or("?"), "a");
       }},
      {"independent bundle: every change a head", hostile::independent_bundle(n, 4096),
       [](const Doc& d) {
         EXPECT_TRUE(key_holds_true(d));
         // No change depends on another, so the text change and each of the n key set changes are
         // all heads.
         EXPECT_EQ(d.get_heads().size(), n + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    c.check(engine_doc::loaded(c.bytes));
  }
}

// Both shapes parse as chunks, but loading must fail with the given kind and exactly the given
// message.
TEST(HostileNotes, TheEngineRefusesTheShapesMadeToFail) {
  using Kind = ambrel::error::AmbrelError::Kind;
  const struct {
    std::string shape;
    ChunkBytes bytes;
    Kind kind;
    std::string message;
  } cases[] = {
      {"key sets with a wrong head", hostile::key_sets(n, 4096, true), Kind::Load,
       "error inflating document chunk ops: mismatching heads"},
      {"a waiting bundle", hostile::waiting_bundle(n, 4096), Kind::MissingDeps,
       "change's deps should already be in the document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto got = Doc::load_with_options(c.bytes, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// ---- long texts ---------------------------------------------------------------

History text_history(const hostile::TextShape& shape) {
  History h = one_actor();
  Change c{.ops = {kMakeText}};
  const auto add = [&c](Scalar value) {
    // c.ops holds the MakeText op plus the elements added so far, so i counts elements: the new
    // one gets counter i+2 and follows counter i+1, and the first goes at the head.
    const std::uint64_t i = c.ops.size() - 1;  // elements before this one
    c.ops.push_back(Op{.obj = Id{1, 0},
                       .key = i == 0 ? Key::head() : Key::elem({i + 1, 0}),
                       .insert = true,
                       .value = std::move(value)});
  };
  if (!shape.prefix.empty()) add(doc::str(shape.prefix));
  // n copies of piece, or n null values when the shape has no piece.
  for (std::uint64_t i = 0; i < shape.n; ++i) add(shape.piece ? doc::str(*shape.piece) : Scalar{});
  if (!shape.suffix.empty()) add(doc::str(shape.suffix));
  h.changes.push_back(std::move(c));
  return h;
}

// Built once as a function-local static and returned by reference: a single null element, prefix
// and suffix around two nulls, a prefix before three pieces, forty pieces, and forty nulls before
// a suffix.
const std::vector<hostile::TextShape>& text_shapes() {
  static const std::vector<hostile::TextShape> shapes = {
      {.n = 1},
      {.prefix = "---\ntitle: ", .n = 2, .suffix = "\n---\n"},
      {.prefix = "a", .n = 3, .piece = "bc"},
      {.n = 40, .piece = "\xE6\xBC\xA2/"},
      {.n = 40, .suffix = "z"},
  };
  return shapes;
}

TEST(HostileNotes, LongTextsAreWhatThePlainWritersMake) {
  for (const hostile::TextShape& shape : text_shapes()) {
    SCOPED_TRACE(shape.prefix + " " + std::to_string(shape.n) + " " + shape.suffix);
    doc::Document plain = history::write(text_history(shape)).document;
    // deflate is set only when some element is a string; a text of null elements alone is compared
    // without it.
    if (shape.piece || !shape.prefix.empty() || !shape.suffix.empty()) plain.deflate = {0x57};
    EXPECT_EQ(hostile::text_elements(shape), doc::document_chunk(plain));
  }
}

// A text is read into a wiping buffer of exactly its length, U+FFFC for
// each null element.
TEST(HostileNotes, ALongTextIsReadIntoABufferOfItsLength) {
  std::vector<hostile::TextShape> shapes = text_shapes();
  // Two large shapes that are only loaded and read here, not compared with the plain writers.
  shapes.push_back({.prefix = "---\ntitle: ", .n = 1'000'000, .suffix = "\n---\nbody\n"});
  shapes.push_back({.n = 100'000, .piece = "![[att:" + std::string(64, 'a') + "]]"});
  for (const hostile::TextShape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.n));
    const Doc d = engine_doc::loaded(hostile::text_elements(shape));
    const auto text = at(d, ExId::root(), Prop("text"));
    ASSERT_TRUE(text);
    const std::string want = hostile::text_of(shape);
    ulno::base::SecretBytes out;
    ASSERT_TRUE(d.text_into(*text, std::nullopt, out));
    EXPECT_EQ(out.size(), want.size());
    // Capacity equal to size shows the buffer was sized exactly once, with no spare room from
    // growth.
    EXPECT_EQ(out.capacity(), want.size());
    EXPECT_TRUE(ulno::base::as_text(out) == want);
    EXPECT_EQ(d.text_for(*text, std::nullopt).value_or("?"), want);
  }
}

// A text of many short runs (a string, then a null value, again and again)
// stops once the cancel flag is raised, with nothing read.
TEST(HostileNotes, ReadingATextStopsWhenCancelled) {
  History h = one_actor();
  Change c{.ops = {kMakeText}};
  // 20,000 elements alternating "a" and null give 10,000 of each, with every run of length one.
  for (std::uint64_t i = 0; i < 20'000; ++i) {
    c.ops.push_back(Op{.obj = Id{1, 0},
                       .key = i == 0 ? Key::head() : Key::elem({i + 1, 0}),
                       .insert = true,
                       .value = i % 2 == 0 ? doc::str("a") : Scalar{}});
  }
  h.changes.push_back(std::move(c));
  const Doc d = engine_doc::loaded(doc::document_chunk(history::write(h).document));
  const auto text = at(d, ExId::root(), Prop("text"));
  ASSERT_TRUE(text);
  ulno::base::SecretBytes out;
  // The flag is raised before both reads so that both are cancelled, and it is withdrawn before
  // any ASSERT can return early, so it is never left raised.
  ulno::platform::request_cancel();
  const auto stopped = d.text_into(*text, std::nullopt, out);
  const auto whole = d.text_for(*text, std::nullopt);
  ulno::platform::withdraw_cancel_request();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ambrel::error::AmbrelError::Kind::Cancelled);
  EXPECT_TRUE(out.empty());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind(), ambrel::error::AmbrelError::Kind::Cancelled);
  ASSERT_TRUE(d.text_into(*text, std::nullopt, out));
  // The uncancelled read gives 10,000 one-byte "a"s plus 10,000 three-byte UTF-8 encodings of
  // U+FFFC, which makes 10,000 + 30,000 = 40,000 bytes.
  EXPECT_EQ(out.size(), 10'000u * 4);
}

}  // namespace ambrel_hostile_notes_test
}  // namespace ulno_test
