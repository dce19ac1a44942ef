/*
 * Builds the message and debug texts of the document reconstruction errors. ReconstructError
 * switches on kind() and hands each payload kind to that payload's own message() or debug().
 * MismatchedHeads and InvalidOpType format their own fields, and hash_set renders a set of change
 * hashes in braces. OutOfMemory falls out of each switch to the return after it, so every path
 * returns a string.
 */
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"

namespace ambrel::storage::document {

namespace {

// Joins the hashes' debug forms with ", " inside braces, in the set's sorted order, so an empty
// set gives "{}". The separator test is out.size() > 1 because out starts as the single "{".
std::string hash_set(const std::set<types::ChangeHash>& hashes) {
  std::string out = "{";
  for (const types::ChangeHash& h : hashes) {
    if (out.size() > 1) out += ", ";
    out += h.debug();
  }
  return out + "}";
}

}  // namespace

std::string MismatchedHeads::debug() const {
  std::string out = "MismatchedHeads { changes: [";
  // Each change is shown only by its hash's debug form, not by its contents.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) out += ", ";
    out += changes[i].hash().debug();
  }
  return out + "], expected_heads: " + hash_set(expected_heads) +
         ", derived_heads: " + hash_set(derived_heads) + " }";
}

std::string InvalidOpType::message() const {
  // Any kind other than UnknownAction is NonNumericInc, whose text carries no code.
  if (kind == Kind::UnknownAction) return "unrecognized action index " + std::to_string(code);
  return "non numeric argument for inc op";
}

std::string InvalidOpType::debug() const {
  if (kind == Kind::UnknownAction) return "UnknownAction(" + std::to_string(code) + ")";
  return "NonNumericInc";
}

std::string ReconstructError::message() const {
  switch (kind()) {
    case Kind::InvalidChanges:
      return "invalid changes: " + collector_error().message();
    case Kind::MismatchingHeads:
      return "mismatching heads";
    case Kind::InvalidOp:
      return invalid_op().message();
    case Kind::PackErr:
      return pack_error().message();
    case Kind::ReadOpErr:
      return read_op_error().message();
    case Kind::InvalidActorId:
      return "invalid actor id " + std::to_string(actor());
    case Kind::InvalidColumnLength:
      return "invalid column length " + column_spec().debug();
    case Kind::InvalidMaxOp:
      return "max_op is lower than start_op";
    // OutOfMemory breaks out of the switch, so the return after it gives this case its text and
    // ends every path.
    case Kind::OutOfMemory:
      break;
  }
  return "out of memory";
}

std::string ReconstructError::debug() const {
  switch (kind()) {
    case Kind::InvalidChanges:
      return "InvalidChanges(" + collector_error().debug() + ")";
    case Kind::MismatchingHeads:
      return "MismatchingHeads(" + mismatched_heads().debug() + ")";
    case Kind::InvalidOp:
      return "InvalidOp(" + invalid_op().debug() + ")";
    case Kind::PackErr:
      return "PackErr(" + pack_error().debug() + ")";
    case Kind::ReadOpErr:
      return "ReadOpErr(" + read_op_error().debug() + ")";
    case Kind::InvalidActorId:
      return "InvalidActorId(" + std::to_string(actor()) + ")";
    case Kind::InvalidColumnLength:
      return "InvalidColumnLength(" + column_spec().debug() + ")";
    case Kind::InvalidMaxOp:
      return "InvalidMaxOp";
    case Kind::OutOfMemory:
      break;
  }
  return "OutOfMemory";
}

}  // namespace ambrel::storage::document
