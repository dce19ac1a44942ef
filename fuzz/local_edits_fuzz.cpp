// Fuzzes local edits: a fuzzer-chosen sequence of edits made in
// transactions on a loaded document, committed, saved with the test writer,
// reloaded and compared with the reference model.
//
// The document: a seeded random history (support/random_history.hpp: a text
// at "text" typed, overwritten and marked by one to four actors, a map at
// "meta", keys title and count), loaded in the text encoding that the input
// chooses.
//
// Input: byte 0 chooses the history (bits 0-3 the seed, bits 4-5 the number
// of actors less one, bits 6-7 the text encoding); then each edit is an
// opcode byte and its arguments (a missing byte reads as 0), at most 48
// edits:
//   0, 1  splice the text: a position, a delete count (small, or one of the
//         64-bit extremes) and up to four pieces of text (ASCII, a two-byte
//         and a four-byte character, a combining accent, bytes that are not
//         UTF-8)
//   2     put a scalar at a root key     3  delete a root key
//   4     make a map, list or text at a root key
//   5     insert up to three hydrated values (scalars, maps, lists, texts)
//         into a list made before
//   6     delete elements of such a list (a splice without values)
//   7     splice a text made before
//   8     commit, then open a transaction on the current state
//   9     roll back, then open a transaction on the current state or on
//         the heads the document was loaded with
// The last transaction is committed at the end.
//
// Checks: a refused edit has a message; the document, saved with the test
// history writer and reloaded (heads checked), has the same heads and the
// same rows in the same order; on both, the text of every text object and
// the winner at every root key edited are the reference model's; with one
// actor in code points and no transaction on past heads, the text is also
// the one a plain string edited alike gives. No crash, no exit, no
// sanitizer report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/transaction/inner.hpp"
#include "ambrel/document/transaction/manual_transaction.hpp"
#include "ambrel/document/transaction/transactable.hpp"
#include "base/concat.hpp"
#include "platform/unicode.hpp"
#include "support/doc_saver.hpp"
#include "support/fuzz_require.hpp"
#include "support/random_history.hpp"
#include "support/reference_model.hpp"

namespace {

using namespace ambrel;
using transaction::manual_transaction::Transaction;
using ulno::base::concat;
using ulno_test::require;
namespace tx = transaction::transactable;
namespace history = ulno_test::history;

constexpr std::size_t kMaxEdits = 48;
constexpr std::array<std::string_view, 4> kKeys = {"k0", "k1", "title", "count"};
constexpr std::array<std::string_view, 8> kPieces = {
    "a", "bc", "\xc3\xa9", "\xf0\x9f\x98\x80", "e\xcc\x81", " ", "\n", "\xff"};

// Input bytes, read forward; 0 past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool done() const { return pos_ >= in_.size(); }
  std::uint8_t byte() { return pos_ < in_.size() ? in_[pos_++] : 0; }
  std::uint64_t u16() { return byte() | (std::uint64_t{byte()} << 8); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

std::uint64_t position(Reader& r) {
  const std::uint8_t how = r.byte();
  if (how == 0xff) return std::numeric_limits<std::uint64_t>::max();
  return how < 0xf0 ? how : r.u16();
}

std::int64_t delete_count(Reader& r) {
  const std::uint8_t how = r.byte();
  if (how == 0x80) return std::numeric_limits<std::int64_t>::min();
  if (how == 0x7f) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int8_t>(how) / 8;
}

// Text pieces for splices, which refuse what is not UTF-8.
std::string text(Reader& r) {
  std::string out;
  for (std::uint8_t n = r.byte() % 5; n > 0; --n) out += kPieces[r.byte() % kPieces.size()];
  return out;
}

// Text pieces for values, which must be UTF-8.
std::string valid_text(Reader& r) {
  std::string s = text(r);
  return ulno::platform::is_valid_utf8(s) ? s : std::string();
}

value::ScalarValue scalar(Reader& r) {
  switch (r.byte() % 4) {
    case 0:
      return value::ScalarValue{value::ScalarValue::Int{static_cast<std::int8_t>(r.byte())}};
    case 1:
      return value::ScalarValue{value::ScalarValue::Str{valid_text(r)}};
    case 2:
      return value::ScalarValue{value::ScalarValue::Boolean{true}};
    default:
      return value::ScalarValue{value::ScalarValue::Null{}};
  }
}

hydrate::Value hydrated(Reader& r, int depth) {
  const std::uint8_t kind = depth > 2 ? 0 : r.byte() % 4;
  if (kind == 1) {
    hydrate::Map m;
    for (std::uint8_t n = r.byte() % 3; n > 0; --n)
      m.values.insert_or_assign(std::string(kKeys[r.byte() % kKeys.size()]),
                                hydrate::MapValue{hydrate::Box(hydrated(r, depth + 1)), false});
    return hydrate::Value(std::move(m));
  }
  if (kind == 2) {
    hydrate::List l;
    for (std::uint8_t n = r.byte() % 3; n > 0; --n)
      l.values.push(hydrate::ListValue{hydrate::Box(hydrated(r, depth + 1)), {}, false});
    return hydrate::Value(std::move(l));
  }
  if (kind == 3) {
    return hydrate::Value(hydrate::Text{
        text_value::ConcreteTextValue::make(valid_text(r), types::TextEncoding::UnicodeCodePoint),
        {}});
  }
  return hydrate::Value::make(scalar(r));
}

// The text as code points, edited as a code-point splice edits it.
struct PlainText {
  std::vector<std::string> cps;

  static PlainText of(std::string_view s) {
    PlainText out;
    while (!s.empty()) {
      const auto cp = ulno::platform::decode_utf8(s);
      const std::size_t n = cp ? cp->len : 1;
      out.cps.emplace_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    return out;
  }
  std::string str() const {
    std::string out;
    for (const auto& c : cps) out += c;
    return out;
  }
  // REQUIRES: the splice succeeded.
  void splice(std::uint64_t pos, std::int64_t del, std::string_view ins) {
    std::uint64_t n = static_cast<std::uint64_t>(del);
    if (del < 0) {
      n = std::uint64_t{0} - static_cast<std::uint64_t>(del);
      pos -= n;
    }
    const PlainText add = of(ins);
    if (pos > cps.size()) return;  // a deletion past the end, nothing inserted
    cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(pos), add.cps.begin(), add.cps.end());
    const std::size_t from = pos + add.cps.size();
    const std::size_t to =
        from + static_cast<std::size_t>(std::min<std::uint64_t>(n, cps.size() - from));
    cps.erase(cps.begin() + static_cast<std::ptrdiff_t>(from),
              cps.begin() + static_cast<std::ptrdiff_t>(to));
  }
};

void refused(const std::expected<void, error::AmbrelError>& r) {
  if (!r) require(!r.error().message().empty());
}

// The model's id of exported id `id` in `doc`'s actor table.
std::optional<history::Id> model_id(const Ambrel& doc, const exid::ExId& id) {
  const auto at = doc.op_set().lookup_actor(id.id().actor);
  if (!at.found) return std::nullopt;
  return history::Id{id.id().counter, static_cast<std::uint32_t>(at.index)};
}

// What `doc` shows where the model differs: "" when they agree.
std::string mismatch(const Ambrel& doc, const ulno_test::model::State& model,
                     const std::vector<exid::ExId>& texts, const std::vector<exid::ExId>& lists) {
  for (const auto* objects : {&texts, &lists}) {
    for (const auto& o : *objects) {
      const auto id = model_id(doc, o);
      if (!id) return concat("no actor for ", o.debug());
      const auto got = doc.text_for(o, std::nullopt);
      if (!got) return concat("text_for ", o.debug(), ": ", got.error().message());
      if (*got != model.text(*id))
        return concat("text of ", o.debug(), ": ", *got, " / ", model.text(*id));
    }
  }
  for (const std::string_view key : kKeys) {
    const auto want = model.get(std::nullopt, std::string(key));
    const auto got = doc.get_for(exid::ExId::root(), types::Prop(key), std::nullopt);
    if (!got) return concat("get ", key, ": ", got.error().message());
    if (want.has_value() != got->has_value()) return concat("presence at ", key);
    if (!want) continue;
    const auto id = model_id(doc, (*got)->second);
    if (!id || id->counter != want->id.counter || id->actor != want->id.actor)
      return concat("winner at ", key, ": ", (*got)->second.debug());
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Reader r(std::span(data, size));
  const std::uint8_t first = r.byte();
  const std::size_t actors = 1 + ((first >> 4) & 3);
  // The histories, written once each.
  static std::array<std::optional<std::pair<history::History, ulno_test::ChunkBytes>>, 64> bases;
  auto& b = bases[first & 63u];
  if (!b) {
    history::History h = ulno_test::random_history::generate(
        {.seed = first & 15u, .actors = actors, .changes = 6, .max_steps = 3, .marks = true});
    ulno_test::ChunkBytes chunk = ulno_test::doc::document_chunk(history::write(h).document);
    b.emplace(std::move(h), std::move(chunk));
  }
  const history::History& base = b->first;
  const auto encoding = static_cast<types::TextEncoding::Value>(first >> 6);
  auto loaded = Ambrel::load_with_options(
      b->second, LoadOptions{.text_encoding = types::TextEncoding(encoding)});
  require(loaded.has_value());
  Ambrel& doc = *loaded;
  const auto base_heads = doc.get_heads();

  const auto& text_id = ulno_test::random_history::kText;
  const exid::ExId main_text(text_id.counter, types::ActorId(base.actors[text_id.actor]), 0);
  std::vector<exid::ExId> texts = {main_text};
  std::vector<exid::ExId> lists;
  // The plain model holds while the text is edited on the current state of
  // a history without concurrent overwrites, in code points.
  std::optional<PlainText> plain;
  if (actors == 1 && doc.op_set().text_encoding() == types::TextEncoding::UnicodeCodePoint)
    plain = PlainText::of(doc.text_for(main_text, std::nullopt).value_or(""));

  std::optional<Transaction> t(Transaction::open(doc, patches::patch_log::PatchLog(true)));
  for (std::size_t edits = 0; edits < kMaxEdits && !r.done(); ++edits) {
    const std::uint8_t op = r.byte() % 10;
    auto& inner = t->inner();
    auto& log = t->patch_log();
    switch (op) {
      case 0:
      case 1:
      case 7: {
        const bool made = op == 7;
        if (made && texts.size() == 1) break;
        const exid::ExId& obj = made ? texts[1 + r.byte() % (texts.size() - 1)] : main_text;
        const std::uint64_t pos = position(r);
        const std::int64_t del = delete_count(r);
        const std::string s = text(r);
        const auto done = tx::splice_text(*t, obj, pos, del, s);
        refused(done);
        if (made || !plain) break;
        if (done) {
          plain->splice(pos, del, s);
        } else {
          plain = PlainText::of(doc.text_for(main_text, std::nullopt).value_or(""));
        }
        break;
      }
      case 2:
      case 3: {
        types::OpType action{types::OpType::Delete{}};
        const std::string_view key = kKeys[r.byte() % kKeys.size()];
        if (op == 2) action = types::OpType{types::OpType::Put{scalar(r)}};
        const auto done = inner.local_op(doc, log, types::ObjId::root(), types::ObjType::Map,
                                         types::Prop(key), std::move(action));
        if (!done) require(!done.error().message().empty());
        break;
      }
      case 4: {
        const std::string_view key = kKeys[r.byte() % kKeys.size()];
        const std::array<types::ObjType, 3> kinds = {types::ObjType::Map, types::ObjType::List,
                                                     types::ObjType::Text};
        const types::ObjType kind = kinds[r.byte() % 3];
        auto made = tx::put_object(*t, exid::ExId::root(), types::Prop(key), kind);
        require(made.has_value());
        if (kind == types::ObjType::List) lists.push_back(*made);
        if (kind == types::ObjType::Text) texts.push_back(*made);
        break;
      }
      case 5:
      case 6: {
        if (lists.empty()) break;
        const exid::ExId& l = lists[r.byte() % lists.size()];
        auto obj = doc.exid_to_obj(l);
        require(obj.has_value());
        std::vector<hydrate::Value> values;
        if (op == 5) {
          for (std::uint8_t n = 1 + r.byte() % 3; n > 0; --n) values.push_back(hydrated(r, 0));
        }
        const std::uint64_t pos = position(r);
        const std::int64_t del = op == 6 ? delete_count(r) : 0;
        refused(inner.inner_splice(
            doc, log,
            transaction::inner::SpliceArgs{std::move(values), pos, del, obj->first, obj->second}));
        break;
      }
      case 8:
        std::move(*t).commit();
        t.reset();
        t.emplace(Transaction::open(doc, patches::patch_log::PatchLog(true)));
        break;
      default: {
        t.reset();  // rolled back
        if (plain) plain = PlainText::of(doc.text_for(main_text, std::nullopt).value_or(""));
        // Objects made in the rolled back transaction are gone.
        std::erase_if(texts, [&](const exid::ExId& id) { return !doc.exid_to_obj(id); });
        std::erase_if(lists, [&](const exid::ExId& id) { return !doc.exid_to_obj(id); });
        if ((r.byte() & 1) != 0) {
          t.emplace(Transaction::open(doc, patches::patch_log::PatchLog(false),
                                      std::span<const types::ChangeHash>(base_heads)));
          plain.reset();
        } else {
          t.emplace(Transaction::open(doc, patches::patch_log::PatchLog(true)));
        }
        break;
      }
    }
  }
  std::move(*t).commit();
  t.reset();

  if (plain)
    ulno_test::require_clean(doc.text_for(main_text, std::nullopt).value_or("?") == plain->str()
                                 ? ""
                                 : concat("plain text: ", plain->str()));
  auto again = ulno_test::save_and_reload(doc);
  if (!again) ulno_test::require_clean(again.error());
  const auto h = ulno_test::history_of(doc);
  require(h.has_value());
  const ulno_test::model::State model(*h);
  ulno_test::require_clean(mismatch(doc, model, texts, lists));
  ulno_test::require_clean(mismatch(*again, model, texts, lists));
  return 0;
}
