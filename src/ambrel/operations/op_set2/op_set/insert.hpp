// InsertQuery: where a new element inserted at a visible index of a list or
// text goes. It walks the object's rows from a start row, counting visible
// units (1 per element in a list, the element's width in the text encoding
// in a text), and answers the row before which the new insert op goes, the
// element it is inserted after (its key), the visible index reached and the
// marks in force there.
//
// Where the insertion point touches mark boundaries, the expand flags
// decide on which side the new element lands:
//   - after a mark begin whose expand flag is set (inside the mark), else
//     before it (outside);
//   - before a mark end whose expand flag is set (inside the mark), else
//     after it (outside).
// Example, text a [bold b] c with rows
//   0 a   1 MarkBegin(bold)   2 b   3 MarkEnd   4 c
// inserting at 2 (between b and c): with the end's expand flag clear the
// answer is row 4 after element MarkEnd (3), no marks; with it set, row 3
// after element b, marks {bold}. Inserting at 1 with the begin's expand flag
// set gives row 2 after element MarkBegin (1), marks {bold}; with it clear,
// row 1 after a, no marks.
//
// Candidates: each place the walk could insert at, recorded in row order
// once the target is reached (the element before the first element past it,
// and each mark boundary that keeps the new element on its side); a mark end
// takes back the candidate its own begin recorded, with every later one.
// The last candidate standing wins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ambrel/values/clock.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::op_set::insert {

using ambrel::types::ElemId;
using ambrel::types::TextEncoding;
using error::AmbrelError;

// Where a new element goes.
struct InsertPoint {
  marks::MarkSetRef marks;  // in force at the insertion point; null: none
  std::uint64_t pos = 0;    // the row before which the new insert op goes
  std::uint64_t index = 0;  // the visible index reached
  ElemId elem;              // the element the new one is inserted after
};

// The width of a visible op in a text: 0 for a mark, its string's width for
// a string, U+FFFC's width for anything else.
std::uint64_t op_width(const op::Op& op, TextEncoding encoding);

class InsertQuery {
 public:
  // Walks the rows of `ops`, looking for visible index `target`, visible
  // units counted in elements, or in widths for `text`, visibility as of
  // `clock` (now without one). `marks` holds the marks in force before the
  // first row of `ops`. A target of 0 records the head at the first row.
  InsertQuery(op_iter::OpIter ops, std::uint64_t target, bool text, TextEncoding encoding,
              std::optional<clock::Clock> clock, marks::RichTextQueryState marks);

  // The insertion point, `index` being the visible index at the first row.
  // Errors: InvalidIndex(target) when the rows end before the target is
  // reached; InvalidOp(list or text) at a row keyed by a map key, which
  // names no element.
  std::expected<InsertPoint, AmbrelError> resolve(std::uint64_t index) &&;

 private:
  struct Candidate {
    ElemId elem;
    std::uint64_t pos = 0;
    std::optional<types::OpId> boundary;  // the mark op that recorded it
  };

  // Records a mark boundary as a candidate, or takes back the candidate of
  // the begin that a mark end closes (with every later one).
  void boundary(const op::Op& op);

  op_iter::OpIter ops_;
  std::vector<Candidate> candidates_;
  std::optional<clock::Clock> clock_;
  marks::RichTextQueryState marks_;
  std::uint64_t target_;
  std::optional<ElemId> last_visible_;
  bool text_;
  TextEncoding encoding_;
};

}  // namespace ambrel::op_set2::op_set::insert
