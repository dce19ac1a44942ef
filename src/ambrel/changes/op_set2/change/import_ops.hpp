// The ops of a stored change decoded straight into a batch's change ops
// (op/change_op.hpp), once each: the decoding is also the change's
// verification, and each op is checked as the batch imports it.
//
// An op's actor indexes are the change's own (0 its author, 1.. its other
// actors); `actors` maps them to the batch's table. Per op, in this order:
//   its columns decode (else the change does not verify: the
//     ReadChangeOpError, as Change::verify_ops gives it);
//   then, as the batch imports it: its key's element, its object and its
//     predecessors name actors the change has (else InvalidActorIndex),
//     and its object, key element and predecessors are ops with smaller
//     counters (else InvalidChange "op {id} refers to op {id}, which does
//     not come before it", ids as "{counter}@{actor hex}").
// The first import error is kept, and the change's ops are then left out
// of the batch; later ops are still decoded, so that a change that does not
// verify is refused as such, whatever its import error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::change {

struct ImportedOps {
  std::uint64_t count = 0;                    // the ops decoded
  std::optional<error::AmbrelError> refused;  // the first import error
};

// What a change's declared op count is held to before its ops are read:
// Bounded, the counters and the bound of ops per saved byte
// (Change::check_declared_ops), for a change read from a change chunk;
// Counters, the counters alone (check_declared_counters), for a change
// verified before (rebuilt from a document, or made here).
enum class Declared : std::uint8_t { Bounded, Counters };

// Decodes the ops of `c` (parsed, verified or not) into `out`, each with
// `tag` in its `order` (the batch's record of the change), actor indexes
// through `actors`; `table` names the batch's actors (for error texts).
// On a decode error nothing of the change stays in `out`; a raised cancel
// flag is ReadChangeOpError::cancelled().
// REQUIRES: actors.size() is 1 + the change's other actors; every entry
// indexes `table`.
std::expected<ImportedOps, storage::change::ReadChangeOpError> import_ops(
    const storage::change::Change& c, std::span<const std::uint32_t> actors,
    std::span<const ambrel::types::ActorId> table, std::uint32_t tag, op::BatchOps& out,
    Declared declared);

// One op of a bundle (its actor indexes the bundle's, `actors` mapping
// them to the batch's table; its id too) into `out` with `tag`, checked as
// import_ops checks a change's ops (its references come before it); the
// import error, if any, and then nothing is added. `scratch` is room this
// call reuses.
// REQUIRES: every actor index the op names is below actors.size() (a
// verified bundle's are); the op's mark name lies in bytes that stay put
// until out.begin_source() is called next (BatchOps::add), such as the
// bundle's columns while the bundle is split.
struct ImportScratch {
  storage::change::change_op_columns::RawChangeOp raw;
  std::vector<std::uint8_t> value;
  std::vector<types::OpId> preds;
};
std::optional<error::AmbrelError> import_op(const op::OpBuilder& op,
                                            std::span<const std::uint32_t> actors,
                                            std::span<const ambrel::types::ActorId> table,
                                            std::uint32_t tag, op::BatchOps& out,
                                            ImportScratch& scratch);

}  // namespace ambrel::op_set2::change
