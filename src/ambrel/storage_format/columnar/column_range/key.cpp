// Key reader of change columns, and keys into the operation set's form.
#include "ambrel/storage_format/columnar/column_range/key.hpp"

#include "ambrel/storage_format/columnar/column_range/obj_id.hpp"

namespace ambrel::columnar::column_range {

namespace key {

// Props become owned map keys and the head element passes through unmapped. Any other element has
// its actor index translated through mapping: with mapping {5, 2}, counter 7 and actor 1 become
// OpId(7, 2), while actor 2 gives invalid_actor_index(2).
std::expected<op_set2::types::KeyRef, error::AmbrelError> Key::map(
    const std::vector<std::uint32_t>& mapping) const {
  using op_set2::types::KeyRef;
  if (const auto* p = std::get_if<Prop>(&v)) {
    return KeyRef{KeyRef::Map{op_set2::types::CowStr::owned(p->key)}};
  }
  const types::ElemId e = std::get<Elem>(v).elem;
  if (e.is_head()) return KeyRef{KeyRef::Seq{e}};
  if (e.id.actor() >= mapping.size()) {
    return std::unexpected(error::AmbrelError::invalid_actor_index(e.id.actor()));
  }
  return KeyRef{KeyRef::Seq{types::ElemId{types::OpId(e.id.counter(), mapping[e.id.actor()])}}};
}

// Keys are equal only when they hold the same alternative with equal payloads.
bool operator==(const Key& a, const Key& b) noexcept {
  if (a.v.index() != b.v.index()) return false;
  if (const auto* p = std::get_if<Key::Prop>(&a.v)) return p->key == std::get<Key::Prop>(b.v).key;
  return std::get<Key::Elem>(a.v).elem == std::get<Key::Elem>(b.v).elem;
}

}  // namespace key

// Builds an owned Key from the view, copying the property string out of it.
std::optional<std::expected<key::Key, DecodeColumnError>> KeyIter::next() {
  using key::Key;
  auto v = next_view();
  if (!v) return std::nullopt;
  if (!*v) return std::unexpected(std::move(*v).error());
  if ((*v)->prop) return Key{Key::Prop{std::string(*(*v)->prop)}};
  return Key{Key::Elem{(*v)->elem}};
}

// One value is read from each of the actor, counter and string columns on every call, keeping the
// three in step. A string alone is a property, and counter 0 alone is the head. An actor with a
// counter is an element, and all three null end the iteration.
std::optional<std::expected<KeyView, DecodeColumnError>> KeyIter::next_view() {
  auto actor = encoding::maybe_next_in_col(actor_, "actor");
  if (!actor) return std::unexpected(std::move(actor).error());
  auto counter = encoding::maybe_next_in_col(counter_, "counter");
  if (!counter) return std::unexpected(std::move(counter).error());
  auto string = encoding::maybe_next_in_col(string_, "string");
  if (!string) return std::unexpected(std::move(string).error());
  const auto& a = *actor;
  const auto& c = *counter;
  auto& s = *string;
  if (a && c && s)
    return std::unexpected(DecodeColumnError::invalid_value("key", "too many values"));
  if (!a && !c && s) return KeyView{*s, {}};
  // A nonzero counter without an actor falls through to the missing-actor error below.
  if (!a && c && *c == 0 && !s) return KeyView{std::nullopt, types::ElemId::head()};
  if (a && c && !s) {
    if (*c < 0) {
      return std::unexpected(
          DecodeColumnError::invalid_value("counter", "negative value for counter"));
    }
    auto ai = actor_index(*a, "actor");
    if (!ai) return std::unexpected(std::move(ai).error());
    // Counter 0 is the head alone: with another actor it names no element,
    // and mapped for the batch it would become one that nothing inserted.
    if (*c == 0 && *ai != 0) {
      return std::unexpected(
          DecodeColumnError::invalid_value("counter", "counter 0 with an actor"));
    }
    // *c is non-negative here, so the cast to unsigned keeps its value.
    auto ci = counter_u32(static_cast<std::uint64_t>(*c), "counter");
    if (!ci) return std::unexpected(std::move(ci).error());
    return KeyView{std::nullopt, types::ElemId{types::OpId(*ci, *ai)}};
  }
  if (!a && !c && !s) return std::nullopt;
  // What remains is an actor without a counter, or a counter or string without an actor.
  if (!a) return std::unexpected(DecodeColumnError::unexpected_null("actor"));
  return std::unexpected(DecodeColumnError::unexpected_null("counter"));
}

}  // namespace ambrel::columnar::column_range
