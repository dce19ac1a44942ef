/*
 * Names column types and prints a column word's id, type and deflate flag for debugging.
 */
#include "ambrel/storage_format/storage/columns/column_spec.hpp"

#include <string>

namespace ambrel::storage::columns {

std::string_view display(ColumnType t) noexcept {
  static constexpr std::string_view kNames[] = {
      "Group", "Actor", "Integer", "DeltaInteger", "Boolean", "String", "ValueMetadata", "Value",
  };
  // Masking with 7 keeps the index within the eight names; 6 gives ValueMetadata.
  return kNames[static_cast<std::uint8_t>(t) & 7];
}

std::string ColumnSpec::debug() const {
  return "ColumnSpec(id: " + std::to_string(id()) + ", type: " + std::string(display(type())) +
         ", deflate: " + (deflate() ? "true" : "false") + ")";
}

}  // namespace ambrel::storage::columns
