// The layout check of a document chunk's change columns, run while the
// chunk is parsed, before the change graph reads them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "ambrel/storage_format/storage/columns.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"

namespace ambrel::change_graph {

// The change columns the change graph reads (cols.cpp), by exact word:
// author, seq, max op, time, message, dependency count and dependencies,
// extra-bytes metadata and extra bytes. Any other change column is never
// read.
inline constexpr std::uint32_t kAuthorWord = 0x01;
inline constexpr std::array<std::uint32_t, 9> kChangeColumnWords = {
    kAuthorWord, 0x03, 0x13, 0x23, 0x35, 0x40, 0x43, 0x56, 0x57};

// Whether the change graph reads a change column stored under `word`.
bool reads_change_column(std::uint32_t word) noexcept;

// Checks that `raw` forms a valid column layout over a change data area of
// `data_len` bytes and gives a copy of the list; the layout error as it is
// otherwise. Which columns are present is not checked here.
std::expected<storage::columns::raw_column::RawColumns, storage::columns::BadColumnLayout> validate(
    std::uint64_t data_len, const storage::columns::raw_column::RawColumns& raw);

}  // namespace ambrel::change_graph
