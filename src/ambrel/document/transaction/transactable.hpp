// The write interface of a transaction: the edits a caller makes through an
// open Transaction. Each forwards to the transaction's TransactionInner with
// its document and patch log; a failed edit leaves the transaction open
// with the edits made before it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "ambrel/values/error.hpp"
#include "ambrel/values/exid.hpp"
#include "ambrel/document/transaction/manual_transaction.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::transaction::transactable {

using manual_transaction::Transaction;

// Makes a new object of `type` at `prop` of `obj` (a key of a Map, an
// index of a List); its id. Errors: TransactionInner::put_object's.
std::expected<exid::ExId, error::AmbrelError> put_object(Transaction& tx, const exid::ExId& obj,
                                                         types::Prop prop, types::ObjType type);

// Replaces `del` units at `pos` of text object `obj` with `text` (a
// negative `del` deletes before pos), in the document's text encoding.
// Errors: exid_to_obj's; InvalidOp(type) when `obj` is not a Text;
// TransactionInner::inner_splice's (InvalidCharacter for a text that is not
// UTF-8).
std::expected<void, error::AmbrelError> splice_text(Transaction& tx, const exid::ExId& obj,
                                                    std::uint64_t pos, std::int64_t del,
                                                    std::string_view text);

}  // namespace ambrel::transaction::transactable
