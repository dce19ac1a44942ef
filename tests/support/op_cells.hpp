// The cells of the operation columns of a run of change operations, as the
// change-chunk and bundle writers store them (support/history_writer.hpp,
// support/bundle_chunk.hpp): one cell per operation in each column, the
// predecessor ids of all operations one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/column_cells.hpp"
#include "support/history_writer.hpp"

namespace ulno_test::history {

struct OpCells {
  cells::Cells<cells::ActorIdx> obj_actor, key_actor, id_actor, pred_actor;
  cells::Cells<std::int64_t> obj_ctr, key_ctr, id_ctr, pred_ctr;
  cells::Cells<std::uint64_t> pred_count;
  cells::Cells<std::string_view> key_str, mark_name;
  std::vector<bool> insert;
  cells::Cells<bool> expand;
  cells::Cells<Action> action;
  cells::Cells<cells::ValueMeta> meta;
  ChunkBytes values;

  // Appends `op` with id `id`; `actor` maps an actor index to the one to
  // store. The strings are borrowed from `op`, which must outlive the cells.
  template <class F>
  void push(const Op& op, Id id, F&& actor) {
    obj_actor.push_back(op.obj ? std::optional(actor(op.obj->actor)) : std::nullopt);
    obj_ctr.push_back(op.obj ? std::optional(static_cast<std::int64_t>(op.obj->counter))
                             : std::nullopt);
    const cells::KeyCells k = cells::key_cells(op.key, actor);
    key_actor.push_back(k.actor);
    key_ctr.push_back(k.counter);
    key_str.push_back(k.str);
    id_actor.push_back(actor(id.actor));
    id_ctr.push_back(static_cast<std::int64_t>(id.counter));
    insert.push_back(op.insert);
    action.push_back(op.action);
    meta.push_back(cells::ValueMeta(doc::value_meta(op.value)));
    const ChunkBytes v = doc::value_bytes(op.value);
    values.insert(values.end(), v.begin(), v.end());
    pred_count.push_back(op.pred.size());
    for (const Id& p : op.pred) {
      pred_actor.push_back(actor(p.actor));
      pred_ctr.push_back(static_cast<std::int64_t>(p.counter));
    }
    expand.push_back(op.expand);
    mark_name.push_back(op.mark_name ? std::optional<std::string_view>(*op.mark_name)
                                     : std::nullopt);
  }
};

// The columns of a bundle (id columns 21 and 23, object counter delta 03)
// or of a change chunk (no id columns, object counter 02), in stored
// order; all-null columns are left out, the insert column is kept.
std::vector<doc::Column> op_columns(const OpCells& c, bool bundle);

}  // namespace ulno_test::history
