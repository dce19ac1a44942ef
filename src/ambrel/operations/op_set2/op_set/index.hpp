// IndexBuilder: builds the index columns (columns/indexes.hpp) and the
// object map in one pass over the rows, as the load walk (load_walk.hpp)
// feeds it: for each row in row order, `close_group` when the row starts a
// new object-and-key group, `process_op` with the row, then `process_succ`
// once per successor entry of the row, in the row's successor order; then
// OpSet::set_indexes.
//
// A group is the run of rows of one object and key (the key of an insert is
// the element it makes). A successor that is a row comes later in its
// op's group, so everything a row's index cells depend on is known when its
// group closes: the builder keeps the rows and successor entries of the open
// group only, and appends the finished cells of each group to the index
// columns' encoders as the group closes. Memory beyond the encoded columns
// is that of the largest group, and nothing is reserved from counts read
// from a document.
//
// Per row: `visible` when its remaining count is 0, where the count is the
// row's successor count less its successors recognised as increments of it
// (an Increment row starts at 2^32 - 1 and is never visible); `top` on the
// last visible row of its group; `text_width` the row's width when visible,
// else null. Per successor entry: `inc` the amount of an integer Increment
// row whose id the entry names, when the row with the entry holds a
// Counter; else null. The object map gets the parent and type of every
// MakeMap, MakeList, MakeText and MakeTable row (a later row of one id
// replacing an earlier one's entry), in a table sized once, before the
// walk, for the rows the action column says make objects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/operations/op_set2/columns.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/values/mark_name.hpp"
#include "base/invariant.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/encoder.hpp"

namespace ambrel::op_set2::op_set::index {

class IndexBuilder {
 public:
  explicit IndexBuilder(ambrel::types::TextEncoding encoding);

  // Sizes the object map for the rows of `cols` that make objects, counted
  // run by run in the action column, so that the walk's entries go in
  // without the map growing (a document may make millions of objects).
  // Polls the process's cancel flag: false once it is seen raised.
  [[nodiscard]] bool reserve_objects(const columns::Columns& cols);

  // Closes the group fed so far (nothing when it is empty): flags its last
  // visible row as top and writes its rows' and entries' index cells.
  // (Inline: most groups are one row without successors.)
  void close_group() {
    if (group_rows_.size() == 1 && group_incs_.empty()) {
      // One row without successors: visible and top unless an Increment.
      const Row r = group_rows_.front();
      const bool visible = r.count == 0;
      text_width_.push(visible ? std::optional<std::uint64_t>(r.width) : std::nullopt);
      visible_.push(visible);
      top_.push(visible);
      group_rows_.clear();
      pending_.clear();
      return;
    }
    close_rows();
  }

  // REQUIRES: within a group, rows come in ascending id order (the load
  // walk checks it), so that an increment is met after the counter whose
  // successor it is, and ids not yet met are never looked up again.
  // (Inline: the load walk calls it for every row.)
  void process_op(const op::Op& op) {
    if (!pending_.empty()) [[unlikely]]
      take_pending(op);
    std::uint32_t width = object_width_;
    if (const auto* s = std::get_if<types::ScalarValue::Str>(&op.value.v)) {
      // One byte is one unit in every encoding (typed text is mostly that).
      const std::string_view text = s->v.view();
      width = text.size() == 1 ? 1 : static_cast<std::uint32_t>(encoding_.width(text));
    }
    ULNO_ASSERT(op.succ_cursors.len <= kIncrement, "successor count past 32 bits");
    std::uint32_t count = static_cast<std::uint32_t>(op.succ_cursors.len);
    switch (op.action) {
      case types::Action::Increment:
        count = kIncrement;
        break;
      case types::Action::Mark:
        width = 0;
        add_mark(op);
        break;
      case types::Action::MakeMap:
      case types::Action::MakeList:
      case types::Action::MakeText:
      case types::Action::MakeTable:
        add_object(op);
        break;
      default:
        break;
    }
    group_rows_.push_back(Row{count, width});
    rows_ += 1;
  }

  // One successor entry of the row just fed: `is_counter` when that row
  // holds a Counter, `succ` the successor's id.
  void process_succ(bool is_counter, types::OpId succ);

  // Closes the last group; the index columns and the object map.
  std::pair<columns::Indexes, ObjInfoMap> finish() &&;

  std::uint64_t rows() const noexcept { return rows_; }
  std::uint64_t entries() const noexcept { return entries_; }

 private:
  static constexpr std::uint32_t kIncrement = 0xffffffffu;

  // close_group of a group of several rows or with successor entries.
  [[gnu::noinline]] void close_rows();

  // The rarer steps of process_op, out of its way: the pending increments
  // of the group met by this row, a mark entry, an object entry.
  [[gnu::noinline]] void take_pending(const op::Op& op);
  [[gnu::noinline]] void add_mark(const op::Op& op);
  [[gnu::noinline]] void add_object(const op::Op& op);
  // Puts the entries waiting in made_ into objs_.
  void put_made();

  struct Row {
    std::uint32_t count;  // successors not recognised as increments
    std::uint32_t width;  // width in the text encoding when visible
  };
  // A successor entry of a Counter row of the open group, waiting for the
  // row with its id.
  struct Pending {
    types::OpId succ;
    std::uint32_t entry;  // index into entries_ of the group
    std::uint32_t row;    // index into rows_ of the group
  };

  ambrel::types::TextEncoding encoding_;
  std::uint32_t object_width_;  // the width of U+FFFC

  // The open group.
  std::vector<Row> group_rows_;
  std::vector<std::optional<std::int64_t>> group_incs_;
  std::vector<Pending> pending_;  // a min-heap by succ

  // A column written one cell at a time: equal cells are gathered into runs
  // and encoded straight into bytes (compact while the walk goes on), which
  // are loaded into slabs at the end.
  template <class C>
  struct Runs {
    using T = typename C::Value;
    std::vector<std::uint8_t> bytes;
    typename C::State state;
    tressel::Run<T> run;
    std::uint64_t len = 0;

    [[gnu::always_inline]] void push(const std::optional<T>& v) {
      if (run.count > 0 && run.value == v) {
        run.count += 1;
        return;
      }
      flush_run();
      run = tressel::Run<T>{1, v};
    }
    void flush_run() {
      if (run.count == 0) return;
      tressel::encoder::VecWriter<T> w(bytes);
      len += state.append_chunk(w, run);
      run.count = 0;
    }
    columns::Column<C> finish() && {
      flush_run();
      tressel::encoder::VecWriter<T> w(bytes);
      state.flush(w);
      auto col = columns::Column<C>::load_with(bytes);
      ULNO_ASSERT(col.has_value() && col->len() == len, "index column bytes do not load");
      return std::move(*col);
    }
  };

  Runs<tressel::rle::UintCursor> text_width_;
  Runs<tressel::boolean::BooleanCursor> top_;
  Runs<tressel::boolean::BooleanCursor> visible_;
  Runs<tressel::rle::IntCursor> inc_;
  // The rows with a mark entry, in row order.
  std::vector<mark_index::MarkedRow> marks_;
  // The marks' names, one per name: the rows' names are views of the
  // columns' slabs, which stay put while the rows are fed.
  ambrel::types::MarkNameCache mark_names_;
  ObjInfoMap objs_;
  // Object entries on their way into objs_, a few at a time: each one's
  // slot is fetched while the rows after it are walked.
  struct Made {
    ObjId obj;
    ObjInfo info;
  };
  static constexpr std::size_t kMadeAhead = 16;
  std::array<Made, kMadeAhead> made_{};
  std::size_t made_count_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t entries_ = 0;
};

}  // namespace ambrel::op_set2::op_set::index
