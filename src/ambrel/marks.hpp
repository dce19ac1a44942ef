// Rich-text marks as the document's queries meet them.
//
// A mark is a named value laid over a stretch of a text: a mark-begin
// operation carries its name and value (`MarkData`), and a mark-end operation
// of the same actor, with the next counter, closes it. So far this module
// holds the state of an insert-position query: the marks found in force.
#pragma once

#include <map>
#include <optional>

#include "ambrel/types.hpp"

namespace ambrel::marks {

// The marks in force at a place: each mark's data under the id of its
// mark-begin operation, in id order. The mark index fills `marks` and
// leaves `op_id` empty.
struct RichTextQueryState {
  std::map<types::OpId, types::MarkData> marks;
  std::optional<types::OpId> op_id;

  friend bool operator==(const RichTextQueryState&, const RichTextQueryState&) = default;
};

}  // namespace ambrel::marks
