// AutoCommit: a document with the reading interface the note export uses:
// load a saved document, read the winning value at a key of a map, and
// take the read scope for the document's text (Ambrel::text_for).
//
// A freshly loaded AutoCommit has no read heads and no open transaction, so
// its scope is the current state unless heads are asked for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/exid.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel {

class AutoCommit {
 public:
  // `bytes` loaded with the default options: a chunk that fails to load
  // fails the load, the stored heads are checked, positions in code points.
  // `waiting` is LoadOptions::waiting_changes: with Error, changes left
  // waiting for dependencies no chunk holds fail the load (MissingDeps)
  // instead of going to the change queue. The bytes are only borrowed.
  static std::expected<AutoCommit, error::AmbrelError> load(
      std::span<const std::uint8_t> bytes, WaitingChanges waiting = WaitingChanges::Queue);

  // The state reads look at: the clock of `heads` when given, else none
  // (the current state).
  std::optional<clock::Clock> get_scope(
      std::optional<std::span<const types::ChangeHash>> heads) const;

  // The reading interface's get: the winning value at key `key` of map
  // `obj` in the scope of get_scope(none), with its id (for an object, the
  // object's id); none when the key has no visible value. Errors are
  // Ambrel::get_for's.
  std::expected<std::optional<std::pair<value::Value, exid::ExId>>, error::AmbrelError> get(
      const exid::ExId& obj, std::string_view key) const;

  const Ambrel& document() const noexcept { return doc_; }

 private:
  explicit AutoCommit(Ambrel doc) : doc_(std::move(doc)) {}
  Ambrel doc_;
};

}  // namespace ambrel
