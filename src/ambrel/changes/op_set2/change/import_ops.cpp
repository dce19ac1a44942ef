// Decoding a stored change's ops into a batch.
#include "ambrel/changes/op_set2/change/import_ops.hpp"

#include "ambrel/values/op_set2/meta.hpp"
#include "platform/cancel.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ambrel::op_set2::change {

namespace {

using error::AmbrelError;
using storage::change::ReadChangeOpError;
using types::OpId;

constexpr std::uint64_t kMaxCounter = 0xffffffffu;

// An op's import, against the change's actors and the ops before it.
class Importer {
 public:
  // Both are spans, so their storage must outlive the Importer; `actors` turns the change's actor
  // indexes into the batch's, and `table` is read only to write ids into error texts.
  Importer(std::span<const std::uint32_t> actors, std::span<const ambrel::types::ActorId> table)
      : actors_(actors), table_(table) {}

  // `raw` as the batch's op `id`, into `op` (its preds into `preds`); the
  // import error, if any.
  std::optional<AmbrelError> convert(const storage::change::change_op_columns::RawChangeOp& raw,
                                     OpId id, op::BatchOps::NewOp& op,
                                     std::vector<OpId>& preds) const {
    // The caller reuses one NewOp for every op, so it is reset first; otherwise a key, element,
    // object or mark name of the previous op would carry over.
    op = op::BatchOps::NewOp{};
    op.id = id;
    // A map key takes precedence over the element; a head element leaves op.elem at its default,
    // as a root object leaves op.obj.
    if (raw.prop) {
      op.map_key = raw.prop;
    } else if (!raw.elem.is_head()) {
      auto e = mapped(raw.elem.id);
      if (!e) return e.error();
      op.elem = *e;
    }
    if (!raw.obj.is_root()) {
      auto o = mapped(raw.obj.id);
      if (!o) return o.error();
      op.obj = ObjId{*o};
    }
    // `preds` is cleared and refilled on each call, and op.pred is taken from it only after every
    // predecessor has mapped.
    preds.clear();
    for (const OpId p : raw.pred) {
      auto m = mapped(p);
      if (!m) return m.error();
      preds.push_back(*m);
    }
    op.pred = preds;
    op.insert = raw.insert;
    op.action = *types::action_from_code(raw.action);  // below 8: it decoded
    op.value_type = raw.value_type;
    op.value = raw.value;
    op.mark_name = raw.mark_name;
    op.expand = raw.expand;
    // The ordering checks run only after every index has mapped, so a bad actor index is reported
    // before any ordering error; mapping keeps counters, so comparing the mapped ids is the same
    // as comparing the raw ones.
    if (!op.obj.is_root()) {
      if (auto e = earlier(op.obj.id, id)) return e;
    }
    // op.map_key came from raw.prop, so only sequence ops with a non-head element are checked.
    if (!op.map_key && !raw.elem.is_head()) {
      if (auto e = earlier(op.elem, id)) return e;
    }
    for (const OpId p : preds) {
      if (auto e = earlier(p, id)) return e;
    }
    return std::nullopt;
  }

 private:
  using ObjId = types::ObjId;

  // The counter stays and the change-local actor index becomes the batch's; for example, with
  // actors = {4, 9}, the id 3@1 becomes 3@9.
  std::expected<OpId, AmbrelError> mapped(OpId id) const {
    if (id.actor() >= actors_.size())
      return std::unexpected(AmbrelError::invalid_actor_index(id.actor()));
    return OpId(id.counter(), actors_[id.actor()]);
  }
  // "5@0a0b": a counter and an actor's hex text.
  std::string text(OpId id) const {
    return std::to_string(id.counter()) + "@" + table_[id.actor()].to_hex();
  }
  // An id the op refers to must come before it: a smaller counter.
  std::optional<AmbrelError> earlier(OpId ref, OpId op) const {
    // Only counters are compared: op 7@A with predecessor 7@B is refused (7 is not below 7),
    // whatever the actors.
    if (ref.counter() < op.counter()) return std::nullopt;
    return AmbrelError::invalid_change("op " + text(op) + " refers to op " + text(ref) +
                                       ", which does not come before it");
  }

  std::span<const std::uint32_t> actors_;
  std::span<const ambrel::types::ActorId> table_;
};

}  // namespace

std::expected<ImportedOps, ReadChangeOpError> import_ops(
    const storage::change::Change& c, std::span<const std::uint32_t> actors,
    std::span<const ambrel::types::ActorId> table, std::uint32_t tag, op::BatchOps& out,
    Declared declared) {
  // Either check failing returns before the batch is touched, so nothing needs truncating.
  auto count = declared == Declared::Bounded ? c.check_declared_ops() : c.check_declared_counters();
  if (!count) return std::unexpected(std::move(count).error());
  // `base` is the batch's size before this change, so every truncate below drops only this
  // change's ops and keeps those of earlier changes.
  const std::size_t base = out.ops.size();
  // The ops' mark names are views of this change's bytes.
  out.begin_source();
  const Importer importer(actors, table);
  auto it = c.ops_meta().iter(c.ops_data());
  storage::change::change_op_columns::RawChangeOp raw;
  op::BatchOps::NewOp op;
  std::vector<OpId> preds;
  ImportedOps done;
  const std::uint64_t start = c.start_op();
  for (;;) {
    // The decoded op count paces the cancel polls; a cancel drops this change's ops.
    if (ulno::platform::cancel_due(done.count)) {
      out.truncate(base);
      return std::unexpected(ReadChangeOpError::cancelled());
    }
    // A column error is returned even after an import refusal, since decoding goes on past it; a
    // change that does not verify is thus refused as such.
    auto more = it.next_raw(raw);
    if (!more) {
      out.truncate(base);
      return std::unexpected(std::move(more).error());
    }
    if (!*more) break;
    // Never reached after the declared count; it keeps the bound local.
    if (start > kMaxCounter || done.count > kMaxCounter - start) {
      out.truncate(base);
      return std::unexpected(ReadChangeOpError::counter_too_large());
    }
    // Ops are numbered start, start + 1, and so on, all under the author actors[0]; a start of 5
    // gives 5@author, 6@author, 7@author.
    const auto counter = static_cast<std::uint32_t>(start + done.count);
    ++done.count;
    // Once refused, the rest are only decoded and counted, never converted or added.
    if (done.refused) continue;
    done.refused = importer.convert(raw, OpId(counter, actors[0]), op, preds);
    // A batch that will not take the op counts as this change's import error, like a failed
    // reference check.
    if (!done.refused && !out.add(op, tag)) {
      done.refused = AmbrelError::invalid_change("change too large");
    }
    // Truncating at the refusal removes the ops already added for this change, and the refused
    // branch above keeps later ones out.
    if (done.refused) out.truncate(base);
  }
  // A change with no ops never reaches the check in the loop, so the start is checked here too.
  if (start > kMaxCounter) {
    out.truncate(base);
    return std::unexpected(ReadChangeOpError::counter_too_large());
  }
  return done;
}

std::optional<AmbrelError> import_op(const op::OpBuilder& op, std::span<const std::uint32_t> actors,
                                     std::span<const ambrel::types::ActorId> table,
                                     std::uint32_t tag, op::BatchOps& out, ImportScratch& scratch) {
  // The op as a stored change's reader would give it, with the bundle's
  // actor indexes, then imported as such.
  storage::change::change_op_columns::RawChangeOp& raw = scratch.raw;
  // Every field of the reused scratch.raw is set or reset, so nothing of the previous op leaks
  // into this one.
  raw.obj = op.obj;
  raw.prop.reset();
  raw.elem = types::ElemId::head();
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v)) {
    raw.prop = m->key.view();
  } else {
    raw.elem = std::get<types::KeyRef::Seq>(op.key.v).elem;
  }
  raw.insert = op.insert;
  raw.action = types::action_code(op.action);
  raw.value_type = meta::ValueMeta::from(op.value).type_code();
  // The value is written out in its raw form with the type code ValueMeta derives, which is how a
  // change's value column would present it.
  scratch.value.clear();
  op.value.append_raw(scratch.value);
  raw.value = scratch.value;
  raw.pred.assign(op.pred.begin(), op.pred.end());
  raw.expand = op.expand;
  raw.mark_name.reset();
  if (op.mark_name) raw.mark_name = op.mark_name->view();
  op::BatchOps::NewOp n;
  const Importer importer(actors, table);
  // The op's own actor index is mapped through `actors` too, and convert checks its references
  // against this id's counter; a refusal returns before anything is added.
  if (auto refused =
          importer.convert(raw, OpId(op.id.counter(), actors[op.id.actor()]), n, scratch.preds))
    return refused;
  if (!out.add(n, tag)) return AmbrelError::invalid_change("change too large");
  return std::nullopt;
}

}  // namespace ambrel::op_set2::change
