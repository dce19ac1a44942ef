// An explicit transaction: opening, commit, and rollback when dropped open.
#include "ambrel/document/transaction/manual_transaction.hpp"

#include "base/invariant.hpp"

namespace ambrel::transaction::manual_transaction {

// Takes the inner transaction's arguments from the document (current state, or the state at
// `heads`) and moves the log in.
Transaction Transaction::open(Ambrel& doc, PatchLog log,
                              std::optional<std::span<const types::ChangeHash>> heads) {
  return Transaction(doc, TransactionInner(doc.transaction_args(heads)), std::move(log));
}

// std::exchange leaves the source's inner_ empty, so only the new object rolls back when
// destroyed; both point to the same document.
Transaction::Transaction(Transaction&& other) noexcept
    : patch_log_(std::move(other.patch_log_)),
      inner_(std::exchange(other.inner_, std::nullopt)),
      doc_(other.doc_) {}

Transaction::~Transaction() {
  if (inner_) std::move(*inner_).rollback(*doc_);
}

TransactionInner& Transaction::inner() {
  ULNO_ASSERT(inner_.has_value(), "transaction already committed");
  return *inner_;
}

std::pair<std::optional<types::ChangeHash>, PatchLog> Transaction::commit() && {
  ULNO_ASSERT(inner_.has_value(), "transaction already committed");
  // inner_ is emptied before the inner commit runs, so the destructor later finds nothing to roll
  // back, and a second commit or inner() trips the assertion.
  TransactionInner tx = std::move(*inner_);
  inner_.reset();
  std::optional<types::ChangeHash> hash = std::move(tx).commit(*doc_, std::nullopt, std::nullopt);
  // The log is closed only after the change is in the document, given the document's actor list.
  patch_log_.finish_transaction(doc_->op_set().actors());
  return {hash, patch_log_};
}

}  // namespace ambrel::transaction::manual_transaction
