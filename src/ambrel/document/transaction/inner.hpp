// TransactionInner: the state of one open local transaction and its edit
// operations. Every edit is applied at once to the document's operation set
// (later edits and reads see it) and kept, as a TxOp, in `operations`;
// commit turns that list into one change of the history, rollback puts back
// the operation set copied when the transaction opened.
//
// Ids: operation i of `operations` has the id (start_op + i, actor_index),
// deletes included although they make no row. An edit whose id would pass
// 32 bits is refused with Fail before anything changes.
//
// BatchInsertion: a run of new inserting operations appended to the
// transaction first and spliced into the operation set in one go: the k-th
// op of a run goes before row pos + k.
//
// Lifetimes: the document and patch log passed to each call are the
// transaction's own (Transaction holds them); nothing is kept between
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/exid.hpp"
#include "ambrel/values/hydrate.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op/tx_op.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::transaction::inner {

using ambrel::types::ChangeHash;
using ambrel::types::ElemId;
using ambrel::types::ObjId;
using ambrel::types::ObjType;
using ambrel::types::OpId;
using error::AmbrelError;
using op_set2::op::TxOp;
using patches::patch_log::PatchLog;

// What a splice inserts: a text (cut into characters) or hydrated values
// (one list element each).
using SpliceValues = std::variant<std::string_view, std::vector<hydrate::Value>>;

struct SpliceArgs {
  SpliceValues values;
  std::uint64_t pos = 0;  // the visible index at which to splice
  std::int64_t del = 0;   // units to delete; negative: that many before pos
  ObjId obj;
  ObjType obj_type = ObjType::Text;
};

class BatchInsertion;

class TransactionInner {
 public:
  // A transaction opened with `args` (Ambrel::transaction_args): time 0,
  // no message, no operations.
  explicit TransactionInner(TransactionArgs args);

  TransactionInner(TransactionInner&&) noexcept = default;
  TransactionInner& operator=(TransactionInner&&) noexcept = default;

  std::size_t actor_index() const noexcept { return actor_index_; }
  std::uint64_t seq() const noexcept { return seq_; }
  std::uint64_t start_op() const noexcept { return start_op_; }
  std::int64_t time() const noexcept { return time_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  std::span<const ChangeHash> deps() const noexcept { return deps_; }
  const std::optional<clock::Clock>& scope() const noexcept { return scope_; }
  std::span<const TxOp> operations() const noexcept { return operations_; }

  // Makes a new object of `type` at `prop` of `obj`: a sequence index needs
  // a List, a map key a Map. Its id is the result. Errors: exid_to_obj's;
  // InvalidOp(the object's type) for any other pairing; local_op's.
  std::expected<exid::ExId, AmbrelError> put_object(Ambrel& doc, PatchLog& log,
                                                    const exid::ExId& obj, types::Prop prop,
                                                    ObjType type);

  // Commits: none when no operation was made (a new actor then leaves the
  // table again); else the new change's hash, the change in the history.
  std::optional<ChangeHash> commit(Ambrel& doc, std::optional<std::string> message,
                                   std::optional<std::int64_t> time) &&;
  // The same, giving the committed change itself (its chunk bytes
  // included): for callers that keep or send the change.
  std::optional<change::Change> commit_change(Ambrel& doc, std::optional<std::string> message,
                                              std::optional<std::int64_t> time) &&;

  // Puts back the operation set of the moment the transaction opened (a new
  // actor leaves the table again); the number of operations discarded.
  std::size_t rollback(Ambrel& doc) &&;

  // One edit at `prop` of (obj, obj_type): the new op's id, or none when it
  // changes nothing (a put of the value already there alone, a delete where
  // nothing is). Errors, returned before anything changes: InvalidOp(type)
  // for an index into a Map or Table; InvalidIndex(index) when nothing is at
  // the index; MissingCounter for an increment without a counter; Fail when
  // the id would pass 32 bits.
  std::expected<std::optional<OpId>, AmbrelError> local_op(Ambrel& doc, PatchLog& log, ObjId obj,
                                                           ObjType obj_type, types::Prop prop,
                                                           ambrel::types::OpType action);

  // Applies `op` to the operation set (a row unless it is a Delete, the
  // object index for a make, the successor entries `succ`, the top flags of
  // the rows `range` of its key when the transaction has a scope), records
  // its patch and appends it to the operations.
  // REQUIRES: op's id is the next id; `succ` from Op::add_succ of the ops it
  // supersedes, sorted by succ_pos.
  void insert_local_op(Ambrel& doc, PatchLog& log, TxOp op,
                       std::span<const op_set2::op::SuccInsert> succ,
                       op_set2::op_set::op_iter::PosRange range);

  // Records the visible effect of `op` in `log` (nothing when the log is
  // inactive or the op's patch is suppressed). REQUIRES: an inserting op
  // acts on a List or Text ("assertion failed: obj_typ.is_sequence()").
  static void finalize_op(ambrel::types::TextEncoding encoding, PatchLog& log, const TxOp& op,
                          marks::MarkSetRef marks);

  // Inserts `args.values` at visible index args.pos of the sequence, then
  // deletes args.del units after them (units of the text encoding for a
  // text, elements for hydrated values); a delete that starts inside a
  // character deletes that whole character; deleting past the end stops
  // there. Patches: one splice event for an inserted text, one DeleteSeq for
  // the deletion. Errors, before anything changes: InvalidCharacter(byte
  // position) for a text that is not UTF-8; InvalidIndex(pos) for a negative
  // del larger than pos; the insert position query's; Fail when the
  // inserted ids would pass 32 bits. During deletion (the edits made so far
  // stay): InvalidIndex, and Fail past 32 bits.
  // REQUIRES: the object is a sequence.
  std::expected<void, AmbrelError> inner_splice(Ambrel& doc, PatchLog& log, SpliceArgs args);

 private:
  friend class BatchInsertion;

  // The id of the next operation; Fail when counter start_op + len (or
  // `extra` more ops after it) would pass 32 bits.
  std::expected<OpId, AmbrelError> next_id(std::uint64_t extra = 0) const;

  // Where a new op of id `id` goes so that the rows stay in id order. On a
  // past state (a scope) the new ops can have lower counters than ops the
  // state does not see, which the seeks and the insert position query pass
  // over; on the current state `pos` stands. At a key or element (`rows`
  // its rows): before the first row, the element's insert aside, whose id
  // is greater.
  // An insert answered at `pos` of object `obj`: past the following
  // elements of greater id (each element's later ops with it), so that the
  // elements after one element stay in descending id order.
  std::uint64_t key_row(const Ambrel& doc, op_set2::op_set::op_iter::PosRange rows,
                        std::uint64_t pos, OpId id) const;
  std::uint64_t insert_row(const Ambrel& doc, ObjId obj, std::uint64_t pos, OpId id) const;

  change::Change commit_impl(Ambrel& doc, std::optional<std::string> message,
                             std::optional<std::int64_t> time) &&;

  // The hydrated values of a splice inserted as list elements after
  // `after` at visible `index`, their ops going before row `row`, nested
  // objects filled breadth first; the number of values inserted.
  std::expected<std::uint64_t, AmbrelError> insert_values(Ambrel& doc, PatchLog& log, ObjId obj,
                                                          ObjType obj_type, std::uint64_t row,
                                                          std::uint64_t index, ElemId after,
                                                          std::vector<hydrate::Value> values);

  std::size_t actor_index_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t start_op_ = 0;
  std::int64_t time_ = 0;
  std::optional<std::string> message_;
  std::vector<ChangeHash> deps_;
  std::optional<clock::Clock> scope_;
  std::vector<TxOp> operations_;
  op_set2::op_set::OpSet op_set_copy_;
};

// A run of new inserting operations of one transaction.
class BatchInsertion {
 public:
  // A run starting after the transaction's current operations, its first
  // op going before row `pos`.
  BatchInsertion(TransactionInner& tx, Ambrel& doc, PatchLog& log, std::uint64_t pos);

  // Appends one inserting Set per character of `text` (per grapheme cluster
  // in the grapheme encoding, else per code point) to object `obj`, the
  // first after `after`, each next after the one before; records one splice
  // event at `index` with `marks` when the log is active. The width
  // inserted, in the document's text encoding.
  // REQUIRES: `text` is valid UTF-8; the transaction has ids for every
  // character (inner_splice checks).
  std::uint64_t splice_text(ObjId obj, ObjType obj_type, std::uint64_t index, ElemId after,
                            std::string_view text, marks::MarkSetRef marks);

  // Splices the run's operations into the operation set's rows at pos, and
  // enters the objects they make into the object index.
  void finish();

  // The id of the run's next operation (Fail past 32 bits, as next_id).
  std::expected<OpId, AmbrelError> next_id() const { return tx_->next_id(); }
  // Appends `op` to the transaction as the run's next operation, without
  // splicing it or recording a patch. REQUIRES: op's id is next_id().
  void append(TxOp op) { tx_->operations_.push_back(std::move(op)); }

  TransactionInner& transaction() noexcept { return *tx_; }
  Ambrel& document() noexcept { return *doc_; }
  PatchLog& patch_log() noexcept { return *log_; }
  std::size_t start() const noexcept { return start_; }
  std::uint64_t pos() const noexcept { return pos_; }
  // The row of the next operation of the run.
  std::uint64_t next_row() const noexcept;

 private:
  TransactionInner* tx_;
  Ambrel* doc_;
  PatchLog* log_;
  std::size_t start_;
  std::uint64_t pos_;
};

}  // namespace ambrel::transaction::inner
