// Splicing a sequence inside a transaction: new elements inserted at a
// visible index in one run of rows, then units deleted after them.
//
// A text is cut into one element per code point (per extended grapheme
// cluster in the grapheme encoding), each an inserting Set of its string,
// the first after the element the insert position query answers, each next
// after the one before. Example, "hé" spliced at 0 into an empty text in
// the UTF-8 encoding, transaction ops starting at counter 5 by actor 0:
//   (5, 0) insert after head   Set "h"   width 1
//   (6, 0) insert after (5, 0) Set "é"   width 2
// one splice event at 0 with "hé"; a deletion in the same splice would
// start at index 3.
//
// Deletion seeks the element at the deletion index again and again (each
// deleted element leaves the visible sequence, so the next one moves up to
// that index), supersedes its visible ops with one Delete, and counts its
// width until the count reaches the units asked for. An index inside a
// character of several units (a UTF-16 surrogate pair, a multi-byte UTF-8
// character) deletes that whole character, counted in full, and the
// deletion is reported from the character's start.
#include <algorithm>
#include <string>
#include <utility>

#include "ambrel/document/transaction/inner.hpp"
#include "ambrel/document/transaction/nested.hpp"
#include "ambrel/operations/op_set2/op_set/insert.hpp"
#include "base/invariant.hpp"
#include "platform/unicode.hpp"

namespace ambrel::transaction::inner {

namespace {

using op_set2::op::Op;
using op_set2::op::SuccInsert;
using op_set2::types::ScalarValue;
using TextEncoding = ambrel::types::TextEncoding;

// The byte position of the first byte of `text` that does not begin a
// valid UTF-8 sequence; none for valid UTF-8.
std::optional<std::size_t> first_invalid_byte(std::string_view text) {
  if (ulno::platform::is_valid_utf8(text)) return std::nullopt;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = ulno::platform::decode_utf8(text.substr(pos));
    if (!cp) return pos;
    pos += cp->len;
  }
  return pos;
}

// The number of elements `text` is cut into.
std::uint64_t element_count(std::string_view text, TextEncoding encoding) {
  const TextEncoding unit = encoding == TextEncoding::GraphemeCluster
                                ? TextEncoding::GraphemeCluster
                                : TextEncoding::UnicodeCodePoint;
  return unit.width(text);
}

// The number of elements a deletion of `del` units from visible index
// `index` of `obj` takes, counted on the unchanged sequence.
std::uint64_t elements_to_delete(const Ambrel& doc, ObjId obj, std::uint64_t index,
                                 std::uint64_t del, bool text, const clock::Clock* clock) {
  const TextEncoding encoding = doc.op_set().text_encoding();
  std::uint64_t count = 0;
  std::uint64_t deleted = 0;
  std::uint64_t at = index;
  while (deleted < del) {
    const auto found = doc.op_set().seek_ops_by_index(obj, at, text, clock);
    if (found.ops.empty()) break;
    const std::uint64_t width =
        text ? op_set2::op_set::insert::op_width(found.ops.back(), encoding) : 1;
    ++count;
    deleted += width;
    at = std::max(found.index + width, at + 1);
  }
  return count;
}

}  // namespace

BatchInsertion::BatchInsertion(TransactionInner& tx, Ambrel& doc, PatchLog& log, std::uint64_t pos)
    : tx_(&tx), doc_(&doc), log_(&log), start_(tx.operations_.size()), pos_(pos) {}

std::uint64_t BatchInsertion::next_row() const noexcept {
  return pos_ + (tx_->operations_.size() - start_);
}

std::uint64_t BatchInsertion::splice_text(ObjId obj, ObjType obj_type, std::uint64_t index,
                                          ElemId after, std::string_view text,
                                          marks::MarkSetRef marks) {
  const TextEncoding encoding = doc_->op_set().text_encoding();
  std::uint64_t width = 0;
  ElemId prev = after;
  const auto add = [&](std::string_view piece) {
    const auto id = tx_->next_id();
    ULNO_ASSERT(id.has_value(), "assertion failed: the splice was checked to have its ids");
    tx_->operations_.push_back(TxOp::insert_val(
        *id, next_row(), obj, obj_type,
        ScalarValue{ScalarValue::Str{op_set2::types::CowStr::owned(std::string(piece))}}, prev));
    width += encoding.width(piece);
    prev = ElemId{*id};
  };
  if (encoding == TextEncoding::GraphemeCluster) {
    ulno::platform::GraphemeClusters clusters(text);
    while (const auto c = clusters.next()) add(*c);
  } else {
    std::size_t pos = 0;
    while (pos < text.size()) {
      // Invalid bytes (refused before a splice gets here) would go one by one.
      const auto cp = ulno::platform::decode_utf8(text.substr(pos));
      const std::size_t len = cp ? cp->len : 1;
      add(text.substr(pos, len));
      pos += len;
    }
  }
  if (log_->is_active()) log_->splice(obj, index, text, std::move(marks));
  return width;
}

void BatchInsertion::finish() {
  const std::span<const TxOp> ops = std::span<const TxOp>(tx_->operations_).subspan(start_);
  if (ops.empty()) return;
  op_set2::op_set::OpSet& set = doc_->op_set_mut();
  set.cols_mut().splice(pos_, ops, set.text_encoding());
  for (const TxOp& op : ops) {
    if (const auto made = op_set2::types::made_type(op.action))
      set.obj_info_mut().insert_or_assign(ObjId{op.id}, op_set2::op_set::ObjInfo{op.obj, *made});
  }
}

std::expected<void, AmbrelError> TransactionInner::inner_splice(Ambrel& doc, PatchLog& log,
                                                                SpliceArgs args) {
  const auto* text = std::get_if<std::string_view>(&args.values);
  if (text != nullptr) {
    if (const auto bad = first_invalid_byte(*text))
      return std::unexpected(AmbrelError::invalid_character(*bad));
  }
  // A negative count deletes before pos; its magnitude is taken unsigned,
  // so that the smallest 64-bit number needs no signed negation.
  std::uint64_t index = args.pos;
  std::uint64_t del = static_cast<std::uint64_t>(args.del);
  if (args.del < 0) {
    del = std::uint64_t{0} - static_cast<std::uint64_t>(args.del);
    if (args.pos < del) return std::unexpected(AmbrelError::invalid_index(args.pos));
    index = args.pos - del;
  }
  const TextEncoding encoding = doc.op_set().text_encoding();

  std::uint64_t insert_index = index;
  std::uint64_t at = index;
  const bool has_values = text != nullptr
                              ? !text->empty()
                              : !std::get<std::vector<hydrate::Value>>(args.values).empty();
  const clock::Clock* clock = scope_ ? &*scope_ : nullptr;

  // Every id the splice takes is checked before anything changes, so that
  // a refused splice leaves the transaction as it was. A deletion takes at
  // most one id per row of the object; only when even that may not fit are
  // its elements counted.
  if (del > 0) {
    std::uint64_t inserts = 0;
    if (text != nullptr) {
      inserts = element_count(*text, encoding);
    } else {
      for (const hydrate::Value& v : std::get<std::vector<hydrate::Value>>(args.values))
        inserts += ops_needed(v);
    }
    const op_set2::op_set::op_iter::PosRange range = doc.op_set().obj_range(args.obj);
    const std::uint64_t rows = range.end - range.start;
    if (rows > 0 && !next_id(inserts + rows - 1)) {
      const std::uint64_t deletes =
          elements_to_delete(doc, args.obj, index, del, text != nullptr, clock);
      if (inserts + deletes > 0) {
        if (const auto last = next_id(inserts + deletes - 1); !last)
          return std::unexpected(last.error());
      }
    }
  }
  if (has_values) {
    auto point = doc.op_set().query_insert_at(args.obj, index, text != nullptr, scope_);
    if (!point) return std::unexpected(std::move(point).error());
    insert_index = point->index;
    const auto first = next_id();
    if (!first) return std::unexpected(first.error());
    const std::uint64_t row = insert_row(doc, args.obj, point->pos, *first);
    std::uint64_t inserted = 0;
    if (text != nullptr) {
      if (const auto ids = next_id(element_count(*text, encoding) - 1); !ids)
        return std::unexpected(ids.error());
      BatchInsertion batch(*this, doc, log, row);
      inserted = batch.splice_text(args.obj, args.obj_type, point->index, point->elem, *text,
                                   std::move(point->marks));
      batch.finish();
    } else {
      auto n = insert_values(doc, log, args.obj, args.obj_type, row, point->index, point->elem,
                             std::move(std::get<std::vector<hydrate::Value>>(args.values)));
      if (!n) return std::unexpected(std::move(n).error());
      inserted = *n;
    }
    at = point->index + inserted;
  }

  std::uint64_t deleted = 0;
  std::vector<SuccInsert> succ;
  while (deleted < del) {
    auto found = doc.op_set().seek_ops_by_index(args.obj, at, text != nullptr, clock);
    if (found.ops.empty()) break;
    const Op& last = found.ops.back();
    const std::uint64_t width =
        text != nullptr ? op_set2::op_set::insert::op_width(last, encoding) : 1;
    // An index inside a character: the character is deleted from its start.
    if (found.index < at) at = found.index;
    ElemId elem;
    if (last.insert) {
      elem = ElemId{last.id};
    } else if (const auto* k = std::get_if<op_set2::types::KeyRef::Seq>(&last.key.v)) {
      elem = k->elem;
    } else {
      return std::unexpected(AmbrelError::invalid_index(insert_index));
    }
    const auto id = next_id();
    if (!id) return std::unexpected(id.error());
    TxOp op = TxOp::list_del(*id, at, args.obj, args.obj_type, elem, found.ops);
    succ.clear();
    for (const Op& f : found.ops) succ.push_back(f.add_succ(*id, std::nullopt));
    found.ops.clear();  // they view the rows about to change
    doc.op_set_mut().add_succ(succ);
    operations_.push_back(std::move(op));
    deleted += width;
  }
  if (deleted > 0 && log.is_active()) log.delete_seq(args.obj, at, deleted);
  return {};
}

}  // namespace ambrel::transaction::inner
