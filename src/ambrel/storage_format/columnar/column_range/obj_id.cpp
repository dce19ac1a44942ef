// Object-id reader of change columns.
#include "ambrel/storage_format/columnar/column_range/obj_id.hpp"

namespace ambrel::columnar::column_range {

// Any value up to 4294967295 passes unchanged; 4294967296 fails as an invalid value of column
// `name` with the reason "actor index too large".
std::expected<std::uint32_t, DecodeColumnError> actor_index(std::uint64_t v,
                                                            std::string_view name) {
  if (v > 0xffffffffu)
    return std::unexpected(DecodeColumnError::invalid_value(name, "actor index too large"));
  return static_cast<std::uint32_t>(v);
}

// Same bound as actor_index, with the reason "counter too large".
std::expected<std::uint32_t, DecodeColumnError> counter_u32(std::uint64_t v,
                                                            std::string_view name) {
  if (v > 0xffffffffu)
    return std::unexpected(DecodeColumnError::invalid_value(name, "counter too large"));
  return static_cast<std::uint32_t>(v);
}

std::optional<std::expected<types::ObjId, DecodeColumnError>> ObjIdIter::next() {
  // Both columns are read before either is inspected, so each call takes one item from each and
  // the two stay in step even when the result is the root.
  auto actor = encoding::maybe_next_in_col(actor_, "actor");
  if (!actor) return std::unexpected(std::move(actor).error());
  auto counter = encoding::maybe_next_in_col(counter_, "counter");
  if (!counter) return std::unexpected(std::move(counter).error());
  if (!*actor) {
    if (!*counter || **counter == 0) return types::ObjId::root();
    return std::unexpected(DecodeColumnError::unexpected_null("actor"));
  }
  if (!*counter) return std::unexpected(DecodeColumnError::unexpected_null("counter"));
  auto a = actor_index(**actor, "actor");
  if (!a) return std::unexpected(std::move(a).error());
  auto c = counter_u32(**counter, "counter");
  if (!c) return std::unexpected(std::move(c).error());
  // OpId takes the counter first, then the actor index.
  return types::ObjId{types::OpId(*c, *a)};
}

}  // namespace ambrel::columnar::column_range
