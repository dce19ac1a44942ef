// The id of an object or operation as handed to callers: the root object,
// or an operation's counter with its actor's id and the index the actor had
// in the document's actor table when the id was made. The index is only a
// hint: the document uses it when its table still holds that actor there,
// and looks the actor up by its bytes otherwise.
//
// Debug forms: Root, Id(5, ActorID("ab01"), 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "ambrel/values/types.hpp"

namespace ambrel::exid {

struct ExId {
  struct Root {};
  struct Id {
    std::uint64_t counter = 0;
    types::ActorId actor;
    std::size_t index = 0;
  };

  ExId() noexcept = default;  // the root
  ExId(std::uint64_t counter, types::ActorId actor, std::size_t index)
      : v(Id{counter, std::move(actor), index}) {}
  static ExId root() noexcept { return ExId(); }

  bool is_root() const noexcept { return std::holds_alternative<Root>(v); }
  // REQUIRES: !is_root().
  const Id& id() const noexcept { return std::get<Id>(v); }

  std::variant<Root, Id> v;

  std::string debug() const;
  // Root equals root; ids by counter and actor bytes (the index is a hint
  // and does not name the operation).
  friend bool operator==(const ExId& a, const ExId& b) noexcept;
};

}  // namespace ambrel::exid
