// The change chunk of a local transaction.
#include "ambrel/changes/op_set2/change/build_change.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "ambrel/changes/op_set2/change/actor_mapper.hpp"
#include "ambrel/changes/op_set2/change/chunk_writer.hpp"
#include "ambrel/changes/op_set2/change/collector/op_columns.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::change {

storage::change::Change build_change(std::span<const op::TxOp> ops,
                                     const collector::BuildChangeMetadata& meta,
                                     const change_graph::ChangeGraph& graph,
                                     std::span<const ambrel::types::ActorId> actors) {
  ULNO_ASSERT(meta.actor < actors.size(), "index out of bounds: author index past the table");
  const auto author = static_cast<std::size_t>(meta.actor);
  ActorMapper mapper(actors);
  collector::OpColumns columns;
  // Every op marks each actor it names before build_mapping runs, since the numbers depend on the
  // whole marked set. Ops are appended to the columns in the order the transaction made them.
  for (const op::TxOp& op : ops) {
    op::for_each_named_actor(op, [&mapper](std::uint32_t a) { mapper.mark(a); });
    columns.append(op);
  }
  // The mapping must exist before columns.write, which encodes each actor reference through
  // mapper.mapping().
  mapper.build_mapping(author);

  ChunkBuffers buf;
  buf.block_min = 0;  // one chunk: a buffer of its exact size
  const auto cols = columns.write(buf.data, mapper.mapping());
  storage::change::Deps deps;
  // Dependencies are turned from node indexes into the graph's hashes, kept in meta.deps order.
  for (const std::size_t d : meta.deps) {
    ULNO_ASSERT(d < graph.len(), "index out of bounds: dependency past the change graph");
    deps.push_back(graph.hash(static_cast<change_graph::NodeIdx>(d)));
  }
  // With ops, the start op is the first op's counter. Without ops it is the next counter after max
  // op: for example, max op 9 gives start op 10.
  const std::uint64_t start_op = ops.empty() ? meta.max_op + 1 : ops.front().id.counter();
  // An absent message is written as an empty view. The op count is the number of ops given.
  const ChunkFields f{.mapper = mapper,
                      .author = author,
                      .seq = meta.seq,
                      .start_op = start_op,
                      .timestamp = meta.timestamp,
                      .message = meta.message ? meta.message->view() : std::string_view(),
                      .extra = meta.extra_bytes.view(),
                      .cols = cols,
                      .op_count = ops.size()};
  return write_chunk(f, std::move(deps), buf);
}

}  // namespace ambrel::op_set2::change
