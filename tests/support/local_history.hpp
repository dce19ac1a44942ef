// Test-only record of a history that a document extends by local commits:
// each committed change (the transaction's ops, with the document's actor
// indexes, and the change the commit returned) is appended to a plain
// history description (support/history_writer.hpp), so that the test writer
// can save the edited document and the reference model can say what it
// holds.
//
// The appended change: its author and the actors its ops name are found in
// (or added to) the history's actors by their id bytes; its dependencies
// are the history's changes whose hashes the commit listed, in that order;
// seq, start op, time, message and extra bytes are the commit's.
#pragma once

#include <span>
#include <vector>

#include "ambrel/operations/op_set2/op/tx_op.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/types.hpp"
#include "support/history_writer.hpp"

namespace ulno_test::local_history {

class LocalHistory {
 public:
  // Starts from `h` (written once here for its change hashes).
  explicit LocalHistory(history::History h);

  // Appends the change `c` committed from `ops`, their actor indexes
  // naming entries of `actors` (the document's table at the commit).
  // False, appending nothing, when a dependency of `c` is not a change of
  // the history.
  [[nodiscard]] bool append(std::span<const ambrel::types::ActorId> actors,
                            std::span<const ambrel::op_set2::op::TxOp> ops,
                            const ambrel::change::Change& c);

  const history::History& history() const noexcept { return h_; }
  // The hash of each change, in history order.
  const std::vector<history::Hash>& hashes() const noexcept { return hashes_; }

 private:
  std::uint32_t actor_of(const ambrel::types::ActorId& a);

  history::History h_;
  std::vector<history::Hash> hashes_;
};

}  // namespace ulno_test::local_history
