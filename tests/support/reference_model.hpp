// Test-only reference model of a history's state: the values a reader sees
// once a set of changes is applied, computed from their operations alone,
// without the engine's columns, rows or indexes.
//
// - An op is visible when it is not a delete, an increment or a mark, and
//   nothing but increments names it as predecessor (among the applied ops).
// - A map key's value is its visible op of greatest id (ids compare by
//   counter, then by the actor's id bytes); the others are conflicts. A
//   counter's value is its stored value plus the increments that name it.
// - A sequence is a replicated list: inserts are applied in id order, each
//   placed right after the element it follows, past every element of
//   greater id already there (so among inserts after one element the
//   greatest id comes first). An element shows its visible op of greatest
//   id, if any; marks are elements that never show.
// Text: every visible op of every element, in list order and within an
// element in ascending id: a string shows its text, any other value U+FFFC
// (so concurrent overwrites of one element show each value).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/history_writer.hpp"

namespace ulno_test::model {

using history::History;
using history::Id;
using history::Scalar;

// What a reader sees at a key or element.
struct Found {
  Id id{};                // the winning op
  Scalar value{};         // its value, a counter with its increments added
  bool conflict = false;  // other visible ops stand beside it
};

class State {
 public:
  // The state after the changes with `applied[i]` set (every change when
  // `applied` is empty; changes past its end are not applied). REQUIRES: the applied changes
  // include their dependencies; the history outlives the state.
  explicit State(const History& h, std::vector<bool> applied = {});

  // The visible ops at a map key, ascending id.
  std::vector<Id> at_key(const std::optional<Id>& obj, const std::string& key) const;
  std::optional<Found> get(const std::optional<Id>& obj, const std::string& key) const;

  // Every element of a sequence, in list order, shown or not (marks too).
  std::vector<Id> elements(const Id& obj) const;
  // The elements that show, in list order.
  std::vector<Id> visible_elements(const Id& obj) const;
  // The visible ops at an element (its insert and the ops on it), ascending.
  std::vector<Id> at_elem(const Id& obj, const Id& elem) const;
  std::optional<Found> get_elem(const Id& obj, const Id& elem) const;
  std::string text(const Id& obj) const;

 private:
  struct Rec {
    Id id;
    const history::Op* op;
    std::vector<Id> succ;
  };
  using Key = std::pair<std::uint64_t, std::uint32_t>;  // counter, actor index

  bool less(const Id& a, const Id& b) const;
  bool visible(const Rec& r) const;
  std::optional<Found> winner(std::vector<Id> visible_ops) const;
  const Rec& rec(const Id& id) const { return ops_.at(Key{id.counter, id.actor}); }

  const History* h_;
  std::map<Key, Rec> ops_;
  std::map<Key, std::vector<Id>> lists_;  // by object: its elements in list order
};

}  // namespace ulno_test::model
