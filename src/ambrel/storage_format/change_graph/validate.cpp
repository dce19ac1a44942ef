/*
 * Answers whether the change graph reads a given change column word, and checks a change column
 * list's layout, returning a copy of the list when the layout holds.
 */
#include "ambrel/storage_format/change_graph/validate.hpp"

#include <algorithm>

namespace ambrel::change_graph {

using storage::columns::BadColumnLayout;
using storage::columns::raw_column::RawColumns;

bool reads_change_column(std::uint32_t word) noexcept {
  return std::ranges::find(kChangeColumnWords, word) != kChangeColumnWords.end();
}

// The layout check's error is passed on unchanged; on success the input list itself is copied out.
std::expected<RawColumns, BadColumnLayout> validate(std::uint64_t data_len, const RawColumns& raw) {
  if (auto laid = storage::columns::Columns::check(data_len, raw.columns()); !laid)
    return std::unexpected(laid.error());
  return raw;
}

}  // namespace ambrel::change_graph
