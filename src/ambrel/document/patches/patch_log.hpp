// The patch log: every change an operation makes to a document's visible
// state, as a list of events each tagged with the object it concerns.
// Batch application, transactions, the document diff and the span diff
// record into it; a consumer turns the events into patches (patch.hpp).
//
// The log keeps its own copy of the actor table that the actor indexes in
// its object ids and op ids refer to, so that it stays valid when the
// document's table grows (migrate_actors renumbers it) or when an open
// transaction's speculative actor is dropped (finish_transaction).
//
// Positions in events are visible indexes of the sequence, in the
// document's text units for text objects.
//
// The recording operations do not look at `active`: owners test it before
// they record (a batch application records into whatever log it is given).
// Events are never merged, except consecutive mark events of one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/hydrate.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/op_set2/op_set/id_hash.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::patches::patch_log {

using types::ActorId;
using types::ChangeHash;
using types::ObjId;
using types::OpId;
using types::Prop;

struct Event {
  struct PutMap {
    std::string key;
    hydrate::Value value;
    OpId id;
    bool conflict = false;
    friend bool operator==(const PutMap&, const PutMap&) = default;
  };
  struct PutSeq {
    std::size_t index = 0;
    hydrate::Value value;
    OpId id;
    bool conflict = false;
    friend bool operator==(const PutSeq&, const PutSeq&) = default;
  };
  struct DeleteSeq {
    std::size_t index = 0;
    std::size_t num = 0;
    friend bool operator==(const DeleteSeq&, const DeleteSeq&) = default;
  };
  struct DeleteMap {
    std::string key;
    friend bool operator==(const DeleteMap&, const DeleteMap&) = default;
  };
  struct Splice {
    std::size_t index = 0;
    std::string text;
    marks::MarkSetRef marks;  // null: none
    // Marks compare by content, not by handle.
    friend bool operator==(const Splice& a, const Splice& b);
  };
  struct Insert {
    std::size_t index = 0;
    hydrate::Value value;
    OpId id;
    bool conflict = false;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct IncrementMap {
    std::string key;
    std::int64_t n = 0;
    OpId id;
    friend bool operator==(const IncrementMap&, const IncrementMap&) = default;
  };
  struct IncrementSeq {
    std::size_t index = 0;
    std::int64_t n = 0;
    OpId id;
    friend bool operator==(const IncrementSeq&, const IncrementSeq&) = default;
  };
  struct FlagConflictMap {
    std::string key;
    friend bool operator==(const FlagConflictMap&, const FlagConflictMap&) = default;
  };
  struct FlagConflictSeq {
    std::size_t index = 0;
    friend bool operator==(const FlagConflictSeq&, const FlagConflictSeq&) = default;
  };
  struct Mark {
    marks::MarkAccumulator marks;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  std::variant<PutMap, PutSeq, DeleteSeq, DeleteMap, Splice, Insert, IncrementMap, IncrementSeq,
               FlagConflictMap, FlagConflictSeq, Mark>
      v;

  // The id the event carries (PutMap, PutSeq, Insert, IncrementMap,
  // IncrementSeq), or null.
  const OpId* id() const noexcept;
  OpId* id() noexcept;

  friend bool operator==(const Event&, const Event&) = default;
};

// migrate_actors met a document table that does not extend the log's own.
struct PatchLogMismatch {
  // "patch logs cannot be shared between documents; this probably means a
  // PatchLog created for one document was reused with another".
  std::string message() const;
  friend bool operator==(PatchLogMismatch, PatchLogMismatch) = default;
};

class PatchLog {
 public:
  using Entry = std::pair<ObjId, Event>;
  using PathMap = std::map<ObjId, std::pair<Prop, ObjId>>;

  explicit PatchLog(bool active) noexcept : active_(active) {}

  bool is_active() const noexcept { return active_; }
  const std::vector<Entry>& events() const noexcept { return events_; }
  const std::unordered_set<OpId, op_set2::op_set::IdHash>& expose() const noexcept {
    return expose_;
  }
  const std::vector<ActorId>& actors() const noexcept { return actors_; }
  const PathMap& path_map() const noexcept { return path_map_; }
  std::size_t path_hint() const noexcept { return path_hint_; }
  std::optional<std::vector<ChangeHash>>& heads() noexcept { return heads_; }
  std::optional<ActorId>& speculative_actor() noexcept { return speculative_actor_; }

  // Recording. Strings are copied; values are taken over. With `expose`,
  // the id of an object value (map, list or text, not a scalar) goes into
  // the expose set.
  void put_map(ObjId obj, std::string_view key, hydrate::Value value, OpId id, bool conflict,
               bool expose);
  void put_seq(ObjId obj, std::size_t index, hydrate::Value value, OpId id, bool conflict,
               bool expose);
  void insert_and_maybe_expose(ObjId obj, std::size_t index, hydrate::Value value, OpId id,
                               bool conflict, bool expose);
  void put(ObjId obj, const Prop& prop, hydrate::Value value, OpId id, bool conflict, bool expose);
  void splice(ObjId obj, std::size_t index, std::string_view text, marks::MarkSetRef marks);
  void delete_map(ObjId obj, std::string_view key);
  void delete_seq(ObjId obj, std::size_t index, std::size_t num);
  void increment_map(ObjId obj, std::string_view key, std::int64_t n, OpId id);
  void increment_seq(ObjId obj, std::size_t index, std::int64_t n, OpId id);
  void increment(ObjId obj, const Prop& prop, std::int64_t n, OpId id);
  void flag_conflict_map(ObjId obj, std::string_view key);
  void flag_conflict(ObjId obj, const Prop& prop);
  // The marks of `set` over (index, length): added to the last event when
  // that is a Mark event of the same object, else a new Mark event.
  void mark(ObjId obj, std::size_t index, std::size_t length, const marks::MarkSet& set);

  // Brings the log's actor table and every actor index in its events and
  // expose set in line with the document's sorted table `actors`, which may
  // add actors anywhere in the log's table and may stop short of its last
  // ones. Fails when an entry of `actors` sorts after the log's entry at the
  // same place; the places before it may already have been renumbered.
  std::expected<void, PatchLogMismatch> migrate_actors(std::span<const ActorId> actors);

  // Settles the speculative actor when a transaction commits: unless the
  // document's table `actors` now holds it, it leaves the log's table with
  // every event and exposed id that refers to it, and the indexes above it
  // close up.
  void finish_transaction(std::span<const ActorId> actors);

  // Replaces the path map; the hint becomes the number of events so far.
  void set_path_hint(PathMap map);

 private:
  template <class E>
  void push(ObjId obj, E event) {
    events_.emplace_back(obj, Event{std::move(event)});
  }
  void maybe_expose(const hydrate::Value& value, OpId id, bool expose);
  // Renumbers every stored actor index at or above `at` by `map`.
  template <class Map>
  void renumber(Map&& map);

  std::vector<Entry> events_;
  std::unordered_set<OpId, op_set2::op_set::IdHash> expose_;
  bool active_ = false;
  PathMap path_map_;
  std::size_t path_hint_ = 0;
  std::optional<std::vector<ChangeHash>> heads_;
  std::vector<ActorId> actors_;
  std::optional<ActorId> speculative_actor_;
};

}  // namespace ambrel::patches::patch_log
