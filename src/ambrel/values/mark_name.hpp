// A mark's name held once however many marks carry it, and the tables that
// hand out one shared name per text.
//
// A run-length column stores a run of equal mark names as one value, so a
// few saved bytes can give thousands of mark-begin operations the same long
// name. Each of those marks keeps its data (the mark index, the mark
// machines of a batch walk): held as a copy apiece, their names alone would
// take the run's length times the name's. A MarkName shares one immutable
// string between its copies instead, and the tables below make the names
// read from one place of the saved bytes share it.
//
// - MarkName: a shared, immutable name. Copies share the bytes; equality is
//   by text.
// - MarkNameCache: the shared name of text viewed in bytes that stay put
//   (a change's columns, a column's slabs, a batch's arena), found by where
//   the text lies first and by the text only for a place not seen before,
//   so that a run of one name costs one lookup of its text, not one per op.
// - MarkNameIds: a small number per distinct name, found by the shared
//   bytes first and by the text only for a name not seen before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ambrel::types {

class MarkName {
 public:
  // The empty name.
  MarkName() = default;
  // A name of its own holding `name`'s bytes (not shared with any other).
  MarkName(std::string name);  // NOLINT: implicit by design, names are given as text
  // NOLINTNEXTLINE: as above
  MarkName(const char* name) : MarkName(std::string(name)) {}
  explicit MarkName(std::string_view name) : MarkName(std::string(name)) {}

  std::string_view view() const noexcept { return text_ ? std::string_view(*text_) : kEmpty; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: a view
  // Whether the two share their bytes (then their texts are equal).
  bool shares(const MarkName& other) const noexcept { return text_ == other.text_; }
  // The shared bytes' address, the same for every copy; null for the empty
  // name made by the default constructor.
  const void* identity() const noexcept { return text_.get(); }

  friend bool operator==(const MarkName& a, const MarkName& b) noexcept {
    return a.shares(b) || a.view() == b.view();
  }
  friend bool operator==(const MarkName& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const MarkName& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const MarkName& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  static constexpr std::string_view kEmpty{};
  std::shared_ptr<const std::string> text_;
};

// Shared names for text viewed in place. REQUIRES: the bytes that every view
// handed to get() lies in stay alive and unchanged until forget_places() or
// the cache's end: a view is known again by its address and length alone.
class MarkNameCache {
 public:
  // The name with the text of `text`: the one handed out for a view at the
  // same place, else the one of the same text, else a new one.
  MarkName get(std::string_view text);
  // Forgets the places seen (the next views may lie in other bytes); the
  // names handed out stay known by their text.
  void forget_places() noexcept;

 private:
  struct Place {
    const char* data = nullptr;
    std::size_t size = 0;
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const noexcept;
  };

  Place last_;
  MarkName last_name_;
  bool has_last_ = false;
  std::unordered_map<Place, MarkName, PlaceHash> by_place_;
  // Keys view the names' own bytes.
  std::unordered_map<std::string_view, MarkName> by_text_;
};

// Numbers names 0, 1, 2, ... in the order first seen, equal texts alike.
class MarkNameIds {
 public:
  // The number of `name`'s text. Time: a lookup by the shared bytes, and
  // for bytes not seen before one by the text.
  std::uint32_t id_of(const MarkName& name);
  // The first name seen with number `id`. REQUIRES: id was handed out.
  const MarkName& name(std::uint32_t id) const { return names_[id]; }

 private:
  std::unordered_map<const void*, std::uint32_t> by_identity_;
  // Every name seen, so that no identity above is reused by other bytes.
  std::vector<MarkName> held_;
  // Keys view the bytes of names_.
  std::unordered_map<std::string_view, std::uint32_t> by_text_;
  std::vector<MarkName> names_;
};

}  // namespace ambrel::types
