// Shared mark names and their tables (mark_name.hpp).
#include "ambrel/values/mark_name.hpp"

#include <functional>
#include <utility>

namespace ambrel::types {

MarkName::MarkName(std::string name)
    : text_(std::make_shared<const std::string>(std::move(name))) {}

std::size_t MarkNameCache::PlaceHash::operator()(const Place& p) const noexcept {
  // A place is an address with a length, so the same bytes viewed at two lengths are two places.
  return std::hash<const char*>()(p.data) * 31 + p.size;
}

MarkName MarkNameCache::get(std::string_view text) {
  const Place place{text.data(), text.size()};
  // A run of one name repeats the same view, so it is answered here without any hash lookup.
  if (has_last_ && last_ == place) return last_name_;
  auto at = by_place_.find(place);
  if (at == by_place_.end()) {
    auto known = by_text_.find(text);
    if (known == by_text_.end()) {
      MarkName made{std::string(text)};
      // The key views the new name's own heap bytes, which live as long as the entry that holds
      // the name.
      known = by_text_.emplace(made.view(), made).first;
    }
    at = by_place_.emplace(place, known->second).first;
  }
  last_ = place;
  last_name_ = at->second;
  has_last_ = true;
  return last_name_;
}

void MarkNameCache::forget_places() noexcept {
  // After this, other bytes may sit at the old addresses, so the places are dropped; by_text_
  // stays, keeping one name per text.
  by_place_.clear();
  has_last_ = false;
}

std::uint32_t MarkNameIds::id_of(const MarkName& name) {
  if (const auto at = by_identity_.find(name.identity()); at != by_identity_.end())
    return at->second;
  auto known = by_text_.find(name.view());
  if (known == by_text_.end()) {
    names_.push_back(name);
    // The key views the shared string rather than the vector slot, so it stays valid when names_
    // reallocates. The first name gets number 0.
    known =
        by_text_.emplace(names_.back().view(), static_cast<std::uint32_t>(names_.size() - 1)).first;
  }
  by_identity_.emplace(name.identity(), known->second);
  held_.push_back(name);
  return known->second;
}

}  // namespace ambrel::types
