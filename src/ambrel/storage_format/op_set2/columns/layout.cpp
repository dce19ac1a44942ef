/*
 * Finds operation columns by their exact word in the sixteen-entry table. validate first checks
 * the whole layout as given, and only then keeps, in order, each non-empty column whose word is in
 * the table.
 */
#include "ambrel/storage_format/op_set2/columns/layout.hpp"

#include <algorithm>

namespace ambrel::op_set2::columns {

std::optional<OpColumnSpec> op_column(std::uint32_t word) noexcept {
  const auto* it = std::find_if(kOpColumns.begin(), kOpColumns.end(),
                                [word](const OpColumnSpec& c) { return c.spec.word() == word; });
  // A deflate-flagged word has bit 3 set, so it matches no entry and is treated like an unknown
  // column.
  if (it == kOpColumns.end()) return std::nullopt;
  return *it;
}

std::expected<RawColumns, BadColumnLayout> validate(std::uint64_t data_len, const RawColumns& raw) {
  if (auto laid = storage::columns::Columns::check(data_len, raw.columns()); !laid)
    return std::unexpected(laid.error());
  RawColumns::List kept;
  for (const auto& c : raw) {
    // An empty range is dropped because an absent column already reads as nulls or false. Unknown
    // words are dropped here without an error.
    if (!c.data.empty() && op_column(c.spec.word())) kept.push_back(c);
  }
  return RawColumns(std::move(kept), raw.compression());
}

}  // namespace ambrel::op_set2::columns
