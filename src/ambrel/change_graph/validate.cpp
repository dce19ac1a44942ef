/*
 * Runs Columns::check over the change columns with the data-area length, passing its layout error
 * straight through, else returning the list unchanged.
 */
#include "ambrel/change_graph/validate.hpp"

namespace ambrel::change_graph {

using storage::columns::BadColumnLayout;
using storage::columns::raw_column::RawColumns;

std::expected<RawColumns, BadColumnLayout> validate(std::uint64_t data_len, const RawColumns& raw) {
  if (auto laid = storage::columns::Columns::check(data_len, raw.columns()); !laid)
    return std::unexpected(laid.error());
  return raw;
}

}  // namespace ambrel::change_graph
