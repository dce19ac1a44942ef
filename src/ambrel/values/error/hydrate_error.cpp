// Messages of the hydrated values' error.
#include "ambrel/values/error/hydrate_error.hpp"

#include "ambrel/values/patches/patch.hpp"
#include "base/invariant.hpp"
#include "base/quote.hpp"

namespace ambrel::error {

// Only the variants without a payload are made here. The four that carry one have their own makers
// below, and the assertion refuses them so none is built with an empty payload.
HydrateError HydrateError::of(Kind k) {
  ULNO_ASSERT(k != Kind::InvalidIndex && k != Kind::InvalidKey && k != Kind::InvalidTextOp &&
                  k != Kind::ApplyInvalidProp,
              "hydrate error variant needs a payload");
  return HydrateError(k);
}

HydrateError HydrateError::invalid_index(std::size_t index) {
  HydrateError e(Kind::InvalidIndex);
  e.index_ = index;
  return e;
}

HydrateError HydrateError::invalid_key(std::string key) {
  HydrateError e(Kind::InvalidKey);
  e.key_ = std::move(key);
  return e;
}

// The action is held through a shared pointer to const, so copies of the pointer share one action
// that none of them can change.
HydrateError HydrateError::invalid_text_op(PatchAction action) {
  HydrateError e(Kind::InvalidTextOp);
  e.action_ = std::make_shared<const PatchAction>(std::move(action));
  return e;
}

// Stored the same way as invalid_text_op, differing only in the kind.
HydrateError HydrateError::apply_invalid_prop(PatchAction action) {
  HydrateError e(Kind::ApplyInvalidProp);
  e.action_ = std::make_shared<const PatchAction>(std::move(action));
  return e;
}

// The payload is read according to kind_, so action_ is dereferenced only for the two kinds whose
// makers set it.
std::string HydrateError::message() const {
  switch (kind_) {
    case Kind::Fail:
      return "general failure";
    case Kind::InvalidIndex:
      return "invalid index " + std::to_string(index_) + " for sequence";
    case Kind::InvalidKey:
      return "invalid key " + key_ + " for map";
    case Kind::BadIncrement:
      return "increment of a non-counter";
    case Kind::InvalidMapOp:
      return "invalid op applied to map";
    case Kind::InvalidListOp:
      return "invalid op appied to list";
    case Kind::InvalidTextOp:
      return "invalid op applied to map: " + action_->debug();
    case Kind::ApplyInvalidProp:
      return "invalid prop in patch: " + action_->debug();
    case Kind::InvalidEncoding:
      return "invalid encoding for text value";
  }
  // Each case returns, so this is reached only when kind_ holds a value outside the enum.
  ULNO_UNREACHABLE("hydrate error variant out of range");
}

std::string HydrateError::debug() const {
  switch (kind_) {
    case Kind::Fail:
      return "Fail";
    case Kind::InvalidIndex:
      return "InvalidIndex(" + std::to_string(index_) + ")";
    case Kind::InvalidKey:
      return "InvalidKey(" + ulno::base::quote_debug(key_) + ")";
    case Kind::BadIncrement:
      return "BadIncrement";
    case Kind::InvalidMapOp:
      return "InvalidMapOp";
    case Kind::InvalidListOp:
      return "InvalidListOp";
    case Kind::InvalidTextOp:
      return "InvalidTextOp(" + action_->debug() + ")";
    case Kind::ApplyInvalidProp:
      return "ApplyInvalidProp(" + action_->debug() + ")";
    case Kind::InvalidEncoding:
      return "InvalidEncoding";
  }
  ULNO_UNREACHABLE("hydrate error variant out of range");
}

// index_ and key_ are compared whatever the kind. Actions compare by content when both are set;
// one set and one null is unequal.
bool operator==(const HydrateError& a, const HydrateError& b) {
  if (a.kind_ != b.kind_ || a.index_ != b.index_ || a.key_ != b.key_) return false;
  if (!a.action_ || !b.action_) return !a.action_ && !b.action_;
  return *a.action_ == *b.action_;
}

}  // namespace ambrel::error
