// Document chunk parsing.
#include "ambrel/storage_format/storage/document.hpp"

#include <algorithm>
#include <utility>

#include "ambrel/storage_format/change_graph/validate.hpp"
#include "ambrel/storage_format/op_set2/columns/layout.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/invariant.hpp"

namespace ambrel::storage::document {

namespace {

template <class T>
using Result = parse::ParseResult<T, ParseError>;

// Passed to decompress: true means the op set reads no column under this word, so it is dropped
// without being inflated.
bool unread_op_column(columns::ColumnSpec spec) {
  return !op_set2::columns::op_column(spec.word());
}
// The same for change columns, judged by what the change graph reads.
bool unread_change_column(columns::ColumnSpec spec) {
  return !change_graph::reads_change_column(spec.word());
}

// The items the column stored under exactly `word` claims; 0 when absent.
std::uint64_t claimed_in(const RawColumns& cols, Bytes data, std::uint32_t word) {
  // Only the first column with exactly this word counts; a column whose range does not lie inside
  // the data is skipped rather than read.
  for (const auto& c : cols) {
    if (c.spec.word() != word || c.data.start > c.data.end || c.data.end > data.size()) continue;
    return load_budget::claimed_items(data.subspan(static_cast<std::size_t>(c.data.start),
                                                   static_cast<std::size_t>(c.data.size())));
  }
  return 0;
}

}  // namespace

load_budget::Claimed Document::claimed() const noexcept {
  const Bytes ops = op_data();
  // An op has an id actor, an id counter and an action, so the largest of the three claims is
  // taken: claims of 10, 12 and 11 give 12 ops.
  return load_budget::Claimed{
      .ops = std::max({claimed_in(op_cols_, ops, op_set2::columns::kIdActor.word()),
                       claimed_in(op_cols_, ops, op_set2::columns::kIdCounter.word()),
                       claimed_in(op_cols_, ops, op_set2::columns::kAction.word())}),
      .changes = claimed_in(change_cols_, change_data(), change_graph::kAuthorWord),
      .entries = claimed_in(op_cols_, ops, op_set2::columns::kSuccActor.word())};
}

std::string ParseError::message() const {
  switch (kind()) {
    case Kind::Leb128:
      return std::string(parse::leb128::message(std::get<0>(v_)));
    case Kind::RawColumns:
      return std::get<1>(v_).message();
    case Kind::BadColumnLayout:
      break;
  }
  // Only BadColumnLayout reaches here; its text joins the column type, an "s" and the layout
  // error's message.
  const Layout& l = std::get<2>(v_);
  std::string out = "bad column layout for ";
  out.append(l.column_type);
  out += "s: ";
  out += l.error.message();
  return out;
}

std::string ParseError::debug() const {
  switch (kind()) {
    case Kind::Leb128:
      return "Leb128(" + std::string(parse::leb128::debug(std::get<0>(v_))) + ")";
    case Kind::RawColumns:
      return "RawColumns(" + std::get<1>(v_).debug() + ")";
    case Kind::BadColumnLayout:
      break;
  }
  const Layout& l = std::get<2>(v_);
  std::string out = "BadColumnLayout { column_type: \"";
  out.append(l.column_type);
  out += "\", error: ";
  out += l.error.debug();
  return out + " }";
}

Bytes Document::bytes() const noexcept {
  // Borrowed chunk bytes when nothing was inflated; otherwise the buffer the document owns.
  if (const auto* b = std::get_if<Bytes>(&bytes_)) return *b;
  return std::get<compression::Rebuilt>(bytes_).bytes();
}

Result<Document> Document::parse(const chunk::Header& header, Input body) {
  // Without a shared note budget, the inflation of this chunk is limited only by a budget of its
  // own.
  load_budget::NoteBudget own;
  return parse(header, body, own);
}

Result<Document> Document::parse(const chunk::Header& header, Input body,
                                 load_budget::NoteBudget& budget) {
  // chunk_start below subtracts header_size from the body's position, so the header must lie
  // before it in the same buffer.
  ULNO_ASSERT(body.position() >= header.header_size, "document body not after its header");
  // A body of 60 bytes with data_len 100 reports 40 bytes missing.
  if (header.data_len > body.size())
    return parse::incomplete<ParseError>(header.data_len - body.size());
  const std::uint64_t chunk_start = body.position() - header.header_size;
  const std::size_t chunk_len = static_cast<std::size_t>(header.header_size + header.data_len);
  // The chunk runs from its first header byte to data_len bytes past the header, so bytes after it
  // in the buffer are not read.
  const Bytes chunk = body.buffer().subspan(static_cast<std::size_t>(chunk_start), chunk_len);
  // The body alone, at its place in the buffer; positions from here on
  // count from the chunk's first byte.
  Input in = Input(chunk).skip(static_cast<std::size_t>(header.header_size));

  Document d;
  d.header_ = header;

  auto actor_count = parse::leb128_u64<ParseError>(in);
  if (!actor_count) return std::unexpected(std::move(actor_count).error());
  in = actor_count->rest;
  // Each id takes a byte at least: the list grows with the input read.
  for (std::uint64_t i = 0; i < actor_count->value; ++i) {
    auto actor = parse::actor_id<types::ActorId, ParseError>(in);
    if (!actor) return std::unexpected(std::move(actor).error());
    d.actors_.push_back(std::move(actor->value));
    in = actor->rest;
  }

  auto head_count = parse::leb128_u64<ParseError>(in);
  if (!head_count) return std::unexpected(std::move(head_count).error());
  in = head_count->rest;
  for (std::uint64_t i = 0; i < head_count->value; ++i) {
    // Each head is a fixed 32 bytes, copied into a newly appended hash.
    auto head = parse::take<ParseError>(32, in);
    if (!head) return std::unexpected(std::move(head).error());
    std::copy_n(head->value.data(), 32, d.heads_.emplace_back().bytes.begin());
    in = head->rest;
  }

  auto change_cols = RawColumns::parse<ParseError>(in);
  if (!change_cols) return std::unexpected(std::move(change_cols).error());
  // The op list starts where the change list ended.
  auto op_cols = RawColumns::parse<ParseError>(change_cols->rest);
  if (!op_cols) return std::unexpected(std::move(op_cols).error());
  in = op_cols->rest;

  // Each data area is as long as its columns' lengths add up to; the change
  // data is taken (or found short) before the operation data is looked at.
  const auto take_data = [&in](std::uint64_t len) -> Result<Range> {
    auto data = parse::take<ParseError>(len, in);
    if (!data) return std::unexpected(std::move(data).error());
    // Both ends are positions within the chunk, which is what the data ranges index.
    const Range r{in.position(), data->rest.position()};
    in = data->rest;
    return parse::Parsed<Range>{in, r};
  };
  // total_len saturates, so lengths whose sum overflows ask for UINT64_MAX bytes instead of
  // wrapping to a small count.
  auto change_data = take_data(change_cols->value.total_len());
  if (!change_data) return std::unexpected(std::move(change_data).error());
  auto op_data = take_data(op_cols->value.total_len());
  if (!op_data) return std::unexpected(std::move(op_data).error());

  // With no heads, the loop reads nothing and any remaining bytes stay in the rest.
  if (!in.is_empty()) {
    for (std::size_t i = 0; i < d.heads_.size(); ++i) {
      auto index = parse::leb128_u64<ParseError>(in);
      if (!index) return std::unexpected(std::move(index).error());
      d.head_indexes_.push_back(index->value);
      in = index->rest;
    }
  }

  compression::Pieces pieces{chunk,
                             std::move(change_cols->value),
                             change_data->value,
                             std::move(op_cols->value),
                             op_data->value,
                             header.header_size,
                             in.position()};
  // Inflates within the budget, skipping columns that the two predicates mark unread; plain's data
  // ranges index the rebuilt buffer when there is one, else the chunk.
  auto plain = compression::decompress(pieces, budget,
                                       {.changes = unread_change_column, .ops = unread_op_column});
  if (!plain) return parse::fail(ParseError(std::move(plain).error()));
  // The rebuilt buffer is moved into the document, so the ranges taken from plain stay valid
  // against bytes().
  if (plain->rebuilt) {
    d.bytes_ = std::move(*plain->rebuilt);
  } else {
    d.bytes_ = chunk;
  }
  d.change_data_ = plain->change_data;
  d.op_data_ = plain->op_data;

  // The check is against the op data length and gives the columns to keep, which replace those
  // decompress returned.
  auto ops = op_set2::columns::validate(d.op_data_.size(), plain->ops);
  if (!ops) return parse::fail(ParseError::bad_column_layout("ops", ops.error()));
  d.op_cols_ = std::move(*ops);
  // Change columns are checked only after the op columns pass, so an op layout error is reported
  // first.
  auto changes = change_graph::validate(d.change_data_.size(), plain->changes);
  if (!changes) return parse::fail(ParseError::bad_column_layout("changes", changes.error()));
  d.change_cols_ = std::move(*changes);

  // The rest: what follows the head indexes, within the body.
  return parse::Parsed<Document>{
      Input(body.buffer().first(static_cast<std::size_t>(chunk_start) + chunk_len))
          .skip(static_cast<std::size_t>(chunk_start + in.position())),
      std::move(d)};
}

}  // namespace ambrel::storage::document
