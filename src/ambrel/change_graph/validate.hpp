// The layout check of a document chunk's change columns, run while the
// chunk is parsed, before the change graph reads them.
#pragma once

#include <cstdint>
#include <expected>

#include "ambrel/storage/columns.hpp"
#include "ambrel/storage/columns/raw_column.hpp"

namespace ambrel::change_graph {

// Checks that `raw` forms a valid column layout over a change data area of
// `data_len` bytes and gives a copy of the list; the layout error as it is
// otherwise. Which columns are present is not checked here.
std::expected<storage::columns::raw_column::RawColumns, storage::columns::BadColumnLayout> validate(
    std::uint64_t data_len, const storage::columns::raw_column::RawColumns& raw);

}  // namespace ambrel::change_graph
