// Recording into the patch log, and keeping its actor indexes in line with
// the document's actor table.
#include "ambrel/document/patches/patch_log.hpp"

#include <algorithm>

namespace ambrel::patches::patch_log {

namespace {

bool same_marks(const marks::MarkSetRef& a, const marks::MarkSetRef& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

// Splices compare by index, text and mark content, so two splices whose handles differ but whose
// mark sets are equal compare equal.
bool operator==(const Event::Splice& a, const Event::Splice& b) {
  return a.index == b.index && a.text == b.text && same_marks(a.marks, b.marks);
}

// The visitor's requires-expression picks the alternatives that have an `id` member and returns
// its address. Every other alternative gives null. The pointer is into `v`, so it is valid only
// while the event keeps its current alternative and is not moved.
const OpId* Event::id() const noexcept {
  return std::visit(
      [](const auto& e) -> const OpId* {
        if constexpr (requires { e.id; }) {
          return &e.id;
        } else {
          return nullptr;
        }
      },
      v);
}

// Reuses the const overload; casting away const is allowed because `*this` is non-const here.
OpId* Event::id() noexcept {
  return const_cast<OpId*>(static_cast<const Event&>(*this).id());
}

std::string PatchLogMismatch::message() const {
  return "patch logs cannot be shared between documents; this probably means a PatchLog created "
         "for one document was reused with another";
}

// Only object values enter the set, so a scalar put with `expose` set records nothing extra.
// Repeated ids collapse into one entry.
void PatchLog::maybe_expose(const hydrate::Value& value, OpId id, bool expose) {
  if (expose && value.is_object()) expose_.insert(id);
}

void PatchLog::put_map(ObjId obj, std::string_view key, hydrate::Value value, OpId id,
                       bool conflict, bool expose) {
  maybe_expose(value, id, expose);
  push(obj, Event::PutMap{std::string(key), std::move(value), id, conflict});
}

void PatchLog::put_seq(ObjId obj, std::size_t index, hydrate::Value value, OpId id, bool conflict,
                       bool expose) {
  maybe_expose(value, id, expose);
  push(obj, Event::PutSeq{index, std::move(value), id, conflict});
}

void PatchLog::insert_and_maybe_expose(ObjId obj, std::size_t index, hydrate::Value value, OpId id,
                                       bool conflict, bool expose) {
  maybe_expose(value, id, expose);
  push(obj, Event::Insert{index, std::move(value), id, conflict});
}

// The Prop's alternative chooses the event kind: a Map key becomes PutMap, and otherwise the Seq
// index becomes PutSeq.
void PatchLog::put(ObjId obj, const Prop& prop, hydrate::Value value, OpId id, bool conflict,
                   bool expose) {
  if (const auto* m = std::get_if<Prop::Map>(&prop.v)) {
    put_map(obj, m->key, std::move(value), id, conflict, expose);
  } else {
    put_seq(obj, std::get<Prop::Seq>(prop.v).index, std::move(value), id, conflict, expose);
  }
}

void PatchLog::splice(ObjId obj, std::size_t index, std::string_view text,
                      marks::MarkSetRef marks) {
  push(obj, Event::Splice{index, std::string(text), std::move(marks)});
}

void PatchLog::delete_map(ObjId obj, std::string_view key) {
  push(obj, Event::DeleteMap{std::string(key)});
}

void PatchLog::delete_seq(ObjId obj, std::size_t index, std::size_t num) {
  push(obj, Event::DeleteSeq{index, num});
}

void PatchLog::increment_map(ObjId obj, std::string_view key, std::int64_t n, OpId id) {
  push(obj, Event::IncrementMap{std::string(key), n, id});
}

void PatchLog::increment_seq(ObjId obj, std::size_t index, std::int64_t n, OpId id) {
  push(obj, Event::IncrementSeq{index, n, id});
}

void PatchLog::increment(ObjId obj, const Prop& prop, std::int64_t n, OpId id) {
  if (const auto* m = std::get_if<Prop::Map>(&prop.v)) {
    increment_map(obj, m->key, n, id);
  } else {
    increment_seq(obj, std::get<Prop::Seq>(prop.v).index, n, id);
  }
}

void PatchLog::flag_conflict_map(ObjId obj, std::string_view key) {
  push(obj, Event::FlagConflictMap{std::string(key)});
}

void PatchLog::flag_conflict(ObjId obj, const Prop& prop) {
  if (const auto* m = std::get_if<Prop::Map>(&prop.v)) {
    flag_conflict_map(obj, m->key);
  } else {
    push(obj, Event::FlagConflictSeq{std::get<Prop::Seq>(prop.v).index});
  }
}

// For example, mark(o, 0, 3, s) then mark(o, 5, 2, t) leaves one Mark event holding both ranges. A
// splice recorded between them ends the run, so the second call starts a new Mark event.
void PatchLog::mark(ObjId obj, std::size_t index, std::size_t length, const marks::MarkSet& set) {
  // Only marks of the same object merge: a mark event of another object
  // would otherwise take this object's ranges and lose them from this one.
  if (!events_.empty() && events_.back().first == obj) {
    if (auto* last = std::get_if<Event::Mark>(&events_.back().second.v)) {
      last->marks.add(index, length, set);
      return;
    }
  }
  Event::Mark event;
  event.marks.add(index, length, set);
  push(obj, std::move(event));
}

// Root object ids carry no actor index and are skipped. The expose set is rebuilt rather than
// edited in place, because a hashed key cannot be changed where it sits.
template <class Map>
void PatchLog::renumber(Map&& map) {
  for (auto& [obj, event] : events_) {
    if (!obj.is_root()) obj.id = map(obj.id);
    if (OpId* id = event.id()) *id = map(*id);
  }
  std::unordered_set<OpId, op_set2::op_set::IdHash> exposed;
  exposed.reserve(expose_.size());
  for (const OpId id : expose_) exposed.insert(map(id));
  expose_ = std::move(exposed);
}

// Walks the document's table alongside the log's. Equal entries pass. A document entry that sorts
// before the log's entry is inserted there, and every index at or above that place shifts up by
// one. For example, log [B, D] with document [B, C, D] inserts C at 1, and ids of actor 1 (D)
// become actor 2.
std::expected<void, PatchLogMismatch> PatchLog::migrate_actors(std::span<const ActorId> actors) {
  if (std::ranges::equal(actors_, actors)) return {};
  // A log with no table yet has no indexes to shift, so it adopts the document's table as it is.
  if (actors_.empty()) {
    actors_.assign(actors.begin(), actors.end());
    return {};
  }
  for (std::size_t i = 0; i < actors.size(); ++i) {
    // Entries past the end of the log's table are appended. Nothing is renumbered, because new
    // indexes lie above every index in use.
    if (i >= actors_.size()) {
      actors_.push_back(actors[i]);
      continue;
    }
    if (actors[i] == actors_[i]) continue;
    // For example, log [B] with document [C] fails here, since C does not sort before B.
    if (!(actors[i] < actors_[i])) return std::unexpected(PatchLogMismatch{});
    actors_.insert(actors_.begin() + static_cast<std::ptrdiff_t>(i), actors[i]);
    const auto at = static_cast<std::uint32_t>(i);
    renumber([at](OpId id) { return id.actor() >= at ? OpId(id.counter(), id.actor() + 1) : id; });
  }
  return {};
}

// The exchange clears the speculative actor on every path, so a second call returns at once.
void PatchLog::finish_transaction(std::span<const ActorId> actors) {
  const std::optional<ActorId> actor = std::exchange(speculative_actor_, std::nullopt);
  if (!actor) return;
  if (std::ranges::find(actors, *actor) != actors.end()) return;
  if (actors_.empty()) return;
  // The lower_bound relies on the log's table being sorted. An actor the log never took in is left
  // alone.
  const auto it = std::lower_bound(actors_.begin(), actors_.end(), *actor);
  if (it == actors_.end() || !(*it == *actor)) return;
  const auto gone = static_cast<std::uint32_t>(it - actors_.begin());
  actors_.erase(it);

  // For example, with log table [A, S, Z] and S gone, `gone` is 1. Events and exposed ids of actor
  // 1 are dropped, and ids of actor 2 become actor 1. Erasing must come before renumbering:
  // otherwise Z's ids would be moved onto index 1 and erased as well.
  const auto refers = [gone](OpId id) { return id.actor() == gone; };
  std::erase_if(events_, [&](const Entry& e) {
    // An entry goes when its object was made by the gone actor or when its own op id is from it.
    if (!e.first.is_root() && refers(e.first.id)) return true;
    const OpId* id = e.second.id();
    return id != nullptr && refers(*id);
  });
  std::erase_if(expose_, refers);
  renumber([gone](OpId id) { return id.actor() > gone ? OpId(id.counter(), id.actor() - 1) : id; });
}

// The hint splits the events into those recorded before this map was set and those recorded after
// it.
void PatchLog::set_path_hint(PathMap map) {
  path_map_ = std::move(map);
  path_hint_ = events_.size();
}

}  // namespace ambrel::patches::patch_log
