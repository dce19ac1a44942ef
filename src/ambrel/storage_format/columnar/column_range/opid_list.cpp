// Op-id list reader of change columns.
#include "ambrel/storage_format/columnar/column_range/opid_list.hpp"

#include <algorithm>

#include "ambrel/storage_format/columnar/column_range/obj_id.hpp"

namespace ambrel::columnar::column_range {

namespace {
// Caps the up-front reservation so that a huge count in the data allocates nothing large before
// its ids are read; a count of 1,000,000 reserves 100, and the vector grows as ids arrive.
constexpr std::uint64_t kMaxReserve = 100;
}

std::optional<std::expected<std::vector<types::OpId>, DecodeColumnError>> OpIdListIter::next() {
  std::vector<types::OpId> out;
  auto more = next_into(out);
  if (!more) return std::unexpected(std::move(more).error());
  if (!*more) return std::nullopt;
  return out;
}

std::expected<bool, DecodeColumnError> OpIdListIter::next_into(std::vector<types::OpId>& out) {
  // On a failure `out` keeps the ids read before it.
  out.clear();
  auto r = num_.try_next();
  if (!r) return std::unexpected(DecodeColumnError::decode_raw("num", r.error()));
  // The count column alone decides the end; bytes left in the id columns are not looked at.
  if (!*r) return false;
  if (!**r) return std::unexpected(DecodeColumnError::unexpected_null("num"));
  const std::uint64_t n = ***r;
  if (n > 0) out.reserve(static_cast<std::size_t>(std::min(n, kMaxReserve)));
  for (std::uint64_t i = 0; i < n; ++i) {
    auto actor = encoding::maybe_next_in_col(actor_, "actor");
    if (!actor) return std::unexpected(std::move(actor).error());
    auto counter = encoding::maybe_next_in_col(counter_, "counter");
    if (!counter) return std::unexpected(std::move(counter).error());
    // Both ids are taken before the null checks, so a null actor still consumes a counter item.
    if (!*actor) return std::unexpected(DecodeColumnError::unexpected_null("actor"));
    if (!*counter) return std::unexpected(DecodeColumnError::unexpected_null("counter"));
    if (**counter < 0) {
      return std::unexpected(
          DecodeColumnError::invalid_value("counter", "negative value for counter"));
    }
    auto a = actor_index(**actor, "actor");
    if (!a) return std::unexpected(std::move(a).error());
    // The counter is non-negative here, so the cast keeps its value before the 32-bit bound is
    // checked.
    auto c = counter_u32(static_cast<std::uint64_t>(**counter), "counter");
    if (!c) return std::unexpected(std::move(c).error());
    out.emplace_back(*c, *a);
  }
  return true;
}

}  // namespace ambrel::columnar::column_range
