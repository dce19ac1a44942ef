// Transaction: an explicit transaction a caller holds. It owns the open
// TransactionInner and the patch log its edits record into, and holds the
// document exclusively for its whole life. Edits go through the
// transactable interface (transactable.hpp); commit consumes it; dropping it
// while still open rolls it back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/document/transaction/inner.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::transaction::manual_transaction {

using inner::TransactionInner;
using patches::patch_log::PatchLog;

class Transaction {
 public:
  // Opens a transaction on `doc`: on the current state without `heads`,
  // else on the state of `heads` (Ambrel::transaction_args). `doc` must
  // outlive the transaction and is not to be touched elsewhere while it is
  // open.
  static Transaction open(Ambrel& doc, PatchLog log,
                          std::optional<std::span<const types::ChangeHash>> heads = std::nullopt);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when still open.
  ~Transaction();

  // Commits with no message and time 0: the new change's hash (none when
  // no operation was made) and a copy of the patch log, told that the
  // transaction is over.
  std::pair<std::optional<types::ChangeHash>, PatchLog> commit() &&;

  // The open state. REQUIRES: not committed ("transaction already
  // committed" otherwise, a broken invariant: commit consumes it).
  TransactionInner& inner();
  Ambrel& doc() noexcept { return *doc_; }
  PatchLog& patch_log() noexcept { return patch_log_; }

 private:
  Transaction(Ambrel& doc, TransactionInner inner, PatchLog log)
      : patch_log_(std::move(log)), inner_(std::move(inner)), doc_(&doc) {}

  PatchLog patch_log_;
  std::optional<TransactionInner> inner_;
  Ambrel* doc_;
};

}  // namespace ambrel::transaction::manual_transaction
