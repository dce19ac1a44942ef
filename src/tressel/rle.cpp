// Instantiations of the run-length cursors the column code uses, so that
// their definitions are compiled (and checked against the contract) once.
#include "tressel/rle.hpp"

namespace tressel::rle {

static_assert(cursor::ColumnCursor<UintCursor>);
static_assert(cursor::ColumnCursor<IntCursor>);
static_assert(cursor::ColumnCursor<StrCursor>);

template class RleCursor<std::uint64_t, 64>;
template class RleCursor<std::int64_t, 64>;
template class RleCursor<std::string_view, 128>;

}  // namespace tressel::rle
