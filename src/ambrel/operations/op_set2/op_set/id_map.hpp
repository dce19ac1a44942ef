// IdMap: a hash map from operation or object ids to small plain values, all
// in one flat array, for the tables that hold an entry per object of a
// document (millions of them in a hostile note).
//
// A node-based map costs an allocation per entry (48 bytes of heap for an
// id and 12 bytes of value, and a bucket pointer), and freeing it walks
// every node. Here an entry is its id and value in a slot of one array:
// open addressing with linear probing, the home slot of an id taken from
// IdHash's mix scaled to the slot count (any count, not only powers of
// two), so that a table reserved for n entries takes about n / 0.8 slots.
// Growing moves every entry into a new array; freeing is one unmap.
//
// A slot whose id is (0, 0) is empty (a fresh array is all zero bytes);
// the entry of id (0, 0) itself, when there is one, is kept beside the
// array. Erasing shifts the entries after it back (no tombstones).
//
// Iteration order is that of the slots: no caller may let an output depend
// on it. Values must be trivially copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "ambrel/values/op_set2/op_set/id_hash.hpp"
#include "ambrel/values/types.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"
#include "platform/mapped_vector.hpp"

namespace ambrel::op_set2::op_set {

// K is types::OpId or types::ObjId.
template <class K, class V>
class IdMap {
  static_assert(std::is_trivially_copyable_v<V>, "an id map's values move as bytes");

 public:
  using Id = K;

  // An entry as iteration gives it.
  struct Entry {
    Id id;
    V value;
  };

  IdMap() = default;
  IdMap(IdMap&&) noexcept = default;
  IdMap& operator=(IdMap&&) noexcept = default;
  IdMap(const IdMap& o)
      : slots_(ulno::platform::MappedVector<Slot>::zeros(o.slots_.size())),
        slots_used_(o.slots_used_),
        limit_(o.limit_),
        size_(o.size_),
        zero_(o.zero_) {
    if (!o.slots_.empty())
      __builtin_memcpy(slots_.data(), o.slots_.data(), o.slots_.size() * sizeof(Slot));
  }
  IdMap& operator=(const IdMap& o) {
    if (this != &o) *this = IdMap(o);
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // The value of `id`; null when absent. The pointer holds until the map
  // next changes.
  const V* find(Id id) const noexcept {
    if (is_zero(id)) return zero_ ? &*zero_ : nullptr;
    const std::size_t n = slots_.size();
    if (n == 0) return nullptr;
    for (std::size_t i = home(id, n);; i = next(i, n)) {
      const Slot& s = slots_[i];
      if (s.ctr == raw(id).counter() && s.actor == raw(id).actor()) return &s.value;
      if (s.ctr == 0 && s.actor == 0) return nullptr;
    }
  }
  V* find(Id id) noexcept { return const_cast<V*>(std::as_const(*this).find(id)); }
  bool contains(Id id) const noexcept { return find(id) != nullptr; }
  // Starts loading the slot where the search for `id` begins: a caller
  // that knows its next few ids ahead has their cache misses overlap.
  void prefetch(Id id) const noexcept {
    const std::size_t n = slots_.size();
    if (n > 0) __builtin_prefetch(&slots_[home(id, n)]);
  }
  // REQUIRES: the entry is there.
  const V& at(Id id) const noexcept {
    const V* v = find(id);
    ULNO_ASSERT(v != nullptr, "no entry for the id");
    return *v;
  }

  // Sets the value of `id`, adding the entry when absent (growing the
  // array when it is full; a growth is not stopped by a cancel); the value
  // it replaced, if any.
  std::optional<V> insert_or_assign(Id id, const V& value) {
    if (is_zero(id)) {
      if (!zero_) size_ += 1;
      return std::exchange(zero_, value);
    }
    if (slots_used_ + 1 > limit_) (void)grow_to(slots_for(slots_used_ + 1) * 2, false);
    return place(id, value);
  }

  // Room for `n` entries in all without growing again. Moving the entries
  // over polls the process's cancel flag (platform/cancel.hpp): false,
  // the map as it was, once it is seen raised.
  [[nodiscard]] bool reserve(std::size_t n) {
    if (n <= limit_ || n <= (zero_ ? slots_used_ + 1 : slots_used_)) return true;
    return grow_to(slots_for(n), true);
  }

  // Removes the entry of `id`; whether there was one.
  bool erase(Id id) noexcept {
    if (is_zero(id)) {
      if (!zero_) return false;
      zero_.reset();
      size_ -= 1;
      return true;
    }
    const std::size_t n = slots_.size();
    if (n == 0) return false;
    std::size_t hole = home(id, n);
    for (;; hole = next(hole, n)) {
      const Slot& s = slots_[hole];
      if (s.ctr == raw(id).counter() && s.actor == raw(id).actor()) break;
      if (s.ctr == 0 && s.actor == 0) return false;
    }
    // Backward shift: each later entry of the run whose home does not lie
    // cyclically in (hole, i] moves into the hole.
    for (std::size_t i = next(hole, n);; i = next(i, n)) {
      Slot& s = slots_[i];
      if (s.ctr == 0 && s.actor == 0) break;
      const std::size_t h = home(key(s.ctr, s.actor), n);
      const bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
      if (stays) continue;
      slots_[hole] = s;
      hole = i;
    }
    slots_[hole] = Slot{};
    slots_used_ -= 1;
    size_ -= 1;
    return true;
  }

  // Drops every entry and the array.
  void clear() noexcept { *this = IdMap(); }

  // The entries, in no particular order (the zero id's first), each given
  // by value.
  class Iter {
   public:
    Entry operator*() const noexcept {
      if (at_ == kZero) return Entry{key(0, 0), *map_->zero_};
      const Slot& s = map_->slots_[at_];
      return Entry{key(s.ctr, s.actor), s.value};
    }
    Iter& operator++() noexcept {
      at_ = at_ == kZero ? 0 : at_ + 1;
      skip();
      return *this;
    }
    friend bool operator==(const Iter& a, const Iter& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class IdMap;
    static constexpr std::size_t kZero = SIZE_MAX;
    Iter(const IdMap* map, std::size_t at) noexcept : map_(map), at_(at) {
      if (at_ == kZero && !map_->zero_) at_ = 0;
      skip();
    }
    void skip() noexcept {
      while (at_ != kZero && at_ < map_->slots_.size() && map_->slots_[at_].ctr == 0 &&
             map_->slots_[at_].actor == 0)
        ++at_;
    }
    const IdMap* map_;
    std::size_t at_;
  };
  Iter begin() const noexcept { return Iter(this, Iter::kZero); }
  Iter end() const noexcept { return Iter(this, slots_.size()); }

 private:
  struct Slot {
    std::uint32_t ctr;
    std::uint32_t actor;
    V value;
  };
  // Entries per slot at most, in eighths, when the map grows by itself;
  // reserve sizes the array for 4 in 5.
  static constexpr std::size_t kMaxLoadEighths = 7;

  __extension__ using U128 = unsigned __int128;

  static types::OpId raw(types::OpId id) noexcept { return id; }
  static types::OpId raw(types::ObjId id) noexcept { return id.id; }
  static Id key(std::uint32_t ctr, std::uint32_t actor) noexcept {
    if constexpr (std::is_same_v<Id, types::ObjId>) {
      return types::ObjId{types::OpId(ctr, actor)};
    } else {
      return types::OpId(ctr, actor);
    }
  }
  static bool is_zero(Id id) noexcept { return raw(id).counter() == 0 && raw(id).actor() == 0; }
  static std::size_t home(Id id, std::size_t n) noexcept {
    const auto h = static_cast<U128>(IdHash{}(raw(id)));
    return static_cast<std::size_t>((h * n) >> 64);
  }
  static std::size_t next(std::size_t i, std::size_t n) noexcept { return i + 1 == n ? 0 : i + 1; }
  // The slots that hold `n` entries at 4 in 5.
  static std::size_t slots_for(std::size_t n) noexcept { return n + n / 4 + 16; }

  // Puts the entry in the slot of its id or the first empty one after
  // its home; the value it replaced. REQUIRES: a slot is free, id not
  // (0, 0).
  std::optional<V> place(Id id, const V& value) noexcept {
    const std::size_t n = slots_.size();
    for (std::size_t i = home(id, n);; i = next(i, n)) {
      Slot& s = slots_[i];
      if (s.ctr == raw(id).counter() && s.actor == raw(id).actor())
        return std::exchange(s.value, value);
      if (s.ctr == 0 && s.actor == 0) {
        s = Slot{raw(id).counter(), raw(id).actor(), value};
        slots_used_ += 1;
        size_ += 1;
        return std::nullopt;
      }
    }
  }

  // Moves every entry into an array of `n` slots; with `cancellable`,
  // stops (false, nothing changed) when the cancel flag is seen raised.
  bool grow_to(std::size_t n, bool cancellable) {
    IdMap grown;
    grown.slots_ = ulno::platform::MappedVector<Slot>::zeros(n);
    // Backing the array with pages stops at a cancel; the entries' scattered
    // first writes would then fault in every page, in one cancel poll's span.
    if (cancellable && ulno::platform::cancel_requested()) return false;
    grown.limit_ = n / 8 * kMaxLoadEighths;
    std::uint64_t moved = 0;
    for (const Slot& s : slots_) {
      if (cancellable && ulno::platform::cancel_due(moved++)) return false;
      if (s.ctr != 0 || s.actor != 0) (void)grown.place(key(s.ctr, s.actor), s.value);
    }
    grown.zero_ = zero_;
    grown.size_ = size_;
    *this = std::move(grown);
    return true;
  }

  ulno::platform::MappedVector<Slot> slots_;
  std::size_t slots_used_ = 0;  // entries in slots_ (the zero id's is apart)
  std::size_t limit_ = 0;       // slots_used_ at most before growing
  std::size_t size_ = 0;
  std::optional<V> zero_;
};

}  // namespace ambrel::op_set2::op_set
