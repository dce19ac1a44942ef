// Bundle chunk parsing, owning copies and verification.
#include "ambrel/storage_format/storage/bundle/storage.hpp"

#include <algorithm>
#include <utility>

#include "ambrel/storage_format/storage/load_budget.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "base/checked.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::bundle::storage {

namespace {

using error::ParseError;
using error::ReadOpError;
template <class T>
using Result = parse::ParseResult<T, ParseError>;

// Saturates instead of wrapping, so an overflowing sum of claims stays huge and cannot slip under
// the load budget as a small number.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept {
  return ulno::base::checked_add(a, b).value_or(UINT64_MAX);
}

// The items claimed by the column of `r` within `data`.
std::uint64_t claimed(Bytes data, Range r) {
  // Counts only from the run headers of the sliced column, without decoding any values.
  return load_budget::claimed_items(parse::slice(data, r));
}

// Every actor index an operation names, against the bundle's n actors. The
// root object and the head name none.
std::expected<void, ParseError> check_actors(const OpBuilder& op, std::size_t n) {
  // Indexes run from 0 to n-1; with one actor, only index 0 passes.
  if (op.id.actor() >= n) {
    return std::unexpected(
        ParseError(ReadOpError::invalid_row("op id actor index outside the bundle's actors")));
  }
  bool inside = true;
  // Visits the object, key and predecessor actor indexes. A single index at or above n makes the
  // whole check fail.
  op_set2::op::for_each_named_actor(op, [&](std::uint32_t a) { inside = inside && a < n; });
  if (!inside) {
    return std::unexpected(
        ParseError(ReadOpError::invalid_row("actor index outside the bundle's actors")));
  }
  return {};
}

}  // namespace

std::optional<OpBuilder> VerifiedOpIter::next() {
  auto r = it_.next();
  // Verification already read every row, so a failure here means the storage was marked Verified
  // without passing `verify`.
  if (!r) ulno::base::invariant_failure("verified bundle op does not read: " + r.error().debug());
  return std::move(*r);
}

// Moves the owned parts and copies the ranges and field assignments, which stay valid because they
// are relative to the chunk's first byte. `change_count_` keeps its default and is set by
// `verify`.
template <class M>
template <class Other>
BundleStorage<M>::BundleStorage(BundleStorage<Other>&& o)
    : bytes_(std::move(o.bytes_)),
      header_(o.header_),
      deps_(std::move(o.deps_)),
      actors_(std::move(o.actors_)),
      change_cols_(std::move(o.change_cols_)),
      change_data_(o.change_data_),
      change_fields_(o.change_fields_),
      op_cols_(std::move(o.op_cols_)),
      op_data_(o.op_data_),
      op_fields_(o.op_fields_) {}

template <class M>
Result<BundleStorage<M>> BundleStorage<M>::parse_following_header(
    Input body, const chunk::Header& header) requires std::same_as<M, Unverified> {
  ULNO_ASSERT(body.position() >= header.header_size, "bundle body not after its header");
  // For example, data_len 100 with 60 bytes left gives Incomplete(40).
  if (header.data_len > body.size())
    return parse::incomplete<ParseError>(header.data_len - body.size());
  const auto start = static_cast<std::size_t>(body.position());
  const std::size_t end = start + static_cast<std::size_t>(header.data_len);
  // The result's rest resumes right after the body in the full buffer, whatever the body parser
  // consumes.
  parse::Parsed<BundleStorage> out{Input(body.buffer()).skip(end), BundleStorage()};
  // The buffer is cut at the body's end and then skipped to its start, so positions stay absolute
  // within the buffer while no read can run past data_len.
  auto done = parse_body(Input(body.buffer().first(end)).skip(start), header, out.value);
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

template <class M>
std::expected<Input, parse::ParseError<ParseError>> BundleStorage<M>::parse_body(
    Input body, const chunk::Header& header, BundleStorage& b) {
  b.header_ = header;
  // The chunk's first byte, header included; every stored range is measured from it.
  const std::uint64_t chunk_start = body.position() - header.header_size;
  b.bytes_ = body.buffer().subspan(static_cast<std::size_t>(chunk_start),
                                   static_cast<std::size_t>(header.header_size + body.size()));
  // For example, a chunk starting at buffer position 100 with its change data at 130 records 30.
  const auto at = [chunk_start](Input in) { return in.position() - chunk_start; };

  auto dep_count = parse::leb128_u64<ParseError>(body);
  if (!dep_count) return std::unexpected(std::move(dep_count).error());
  Input rest = dep_count->rest;
  // One hash per 32 bytes read; never reserved from the count.
  for (std::uint64_t i = 0; i < dep_count->value; ++i) {
    // A buffer too short for a full hash fails here before anything is appended for it.
    auto dep = parse::take<ParseError>(32, rest);
    if (!dep) return std::unexpected(std::move(dep).error());
    std::copy_n(dep->value.data(), 32, b.deps_.emplace_back().bytes.begin());
    rest = dep->rest;
  }
  auto actor_count = parse::leb128_u64<ParseError>(rest);
  if (!actor_count) return std::unexpected(std::move(actor_count).error());
  rest = actor_count->rest;
  // Each id takes a byte at least: the list grows with the input read.
  for (std::uint64_t i = 0; i < actor_count->value; ++i) {
    auto actor = parse::actor_id<types::ActorId, ParseError>(rest);
    if (!actor) return std::unexpected(std::move(actor).error());
    b.actors_.push_back(std::move(actor->value));
    rest = actor->rest;
  }

  const auto deflated = [](const RawColumns& cols) {
    return std::ranges::any_of(cols, [](const auto& c) { return c.spec.deflate(); });
  };
  auto change_cols = RawColumns::parse<ParseError>(rest);
  if (!change_cols) return std::unexpected(std::move(change_cols).error());
  b.change_cols_ = std::move(change_cols->value);
  rest = change_cols->rest;
  // The change data must be present before deflate or field checks, matching the order the header
  // promises; the operation columns check deflate first.
  const std::uint64_t change_len = b.change_cols_.total_len();
  if (change_len > rest.size()) return parse::incomplete<ParseError>(change_len - rest.size());
  if (deflated(b.change_cols_)) return parse::fail(ParseError::compressed_change_cols());
  auto change_fields = ChangeColumns::assign(b.change_cols_.columns());
  if (!change_fields)
    return parse::fail(ParseError::invalid_columns(std::move(change_fields).error()));
  b.change_fields_ = *change_fields;
  // Records where the change data lies, then skips over it so the operation column list is parsed
  // from the bytes after it.
  b.change_data_ = Range{at(rest), at(rest) + change_len};
  rest = rest.skip(static_cast<std::size_t>(change_len));

  auto op_cols = RawColumns::parse<ParseError>(rest);
  if (!op_cols) return std::unexpected(std::move(op_cols).error());
  b.op_cols_ = std::move(op_cols->value);
  rest = op_cols->rest;
  if (deflated(b.op_cols_)) return parse::fail(ParseError::compressed_op_cols());
  const std::uint64_t op_len = b.op_cols_.total_len();
  if (op_len > rest.size()) return parse::incomplete<ParseError>(op_len - rest.size());
  auto op_fields = OpColumns::assign(b.op_cols_.columns());
  if (!op_fields) return parse::fail(ParseError::invalid_columns(std::move(op_fields).error()));
  b.op_fields_ = *op_fields;
  b.op_data_ = Range{at(rest), at(rest) + op_len};
  // The bytes after the operation data are not read.
  return rest.skip(rest.size());
}

template <class M>
BundleStorage<M> BundleStorage<M>::into_owned() && {
  // Index 0 is the borrowed span: it is copied once, and storage that already owns its bytes is
  // left as it is.
  if (bytes_.index() == 0) {
    const Bytes b = std::get<0>(bytes_);
    bytes_ = std::vector<std::uint8_t>(b.begin(), b.end());
  }
  return std::move(*this);
}

template <class M>
Bytes BundleStorage<M>::bytes() const noexcept {
  if (const auto* b = std::get_if<0>(&bytes_)) return *b;
  return std::get<1>(bytes_);
}

template <class M>
load_budget::Claimed BundleStorage<M>::claimed_rows() const noexcept {
  const Bytes changes = change_data();
  const Bytes ops = op_data();
  // An operation needs both id cells, so the smaller claim bounds the ops. Dependency and
  // predecessor claims are summed with saturation.
  return load_budget::Claimed{
      .ops = std::min(claimed(ops, op_fields_.id_actor), claimed(ops, op_fields_.id_ctr)),
      .changes = claimed(changes, change_fields_.actor),
      .entries =
          add_sat(claimed(changes, change_fields_.deps),
                  std::min(claimed(ops, op_fields_.pred_actor), claimed(ops, op_fields_.pred_ctr))),
      .deletes =
          load_budget::claimed_items_of(parse::slice(ops, op_fields_.action),
                                        op_set2::types::action_code(op_set2::types::Action::Delete))
              .of_value};
}

template <class M>
    std::expected<BundleStorage<Verified>, ParseError> BundleStorage<M>::verify() && requires
    std::same_as<M, Unverified> {
  // What the columns claim, from their run headers alone: a few bytes can
  // claim billions of rows, which are refused before one is read.
  const load_budget::Claimed c = claimed_rows();
  // Priced from run headers only, so an oversized claim is refused before any row is decoded.
  if (!load_budget::could_fit(load_budget::kBundleRoad, c)) {
    return std::unexpected(
        ParseError::too_many_rows(add_sat(c.changes, c.ops), c.entries, bytes().size()));
  }

  const auto cancelled = [] { return std::unexpected(ParseError(ReadOpError::cancelled())); };
  auto change_rows = change_iter();
  op_set2::change::collector::BuildChangeMetadata row;
  std::size_t changes = 0;
  // `changes` counts every row read and doubles as the cancel poll's counter; one `row` is reused
  // for every read.
  for (;; ++changes) {
    if (ulno::platform::cancel_due(changes)) return cancelled();
    auto more = change_rows.next_into(row);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
  }
  auto op_rows = op_iter();
  for (std::uint64_t i = 0;; ++i) {
    if (ulno::platform::cancel_due(i)) return cancelled();
    auto op = op_rows.next();
    if (!op) return std::unexpected(std::move(op).error());
    if (!*op) break;
    // Actor indexes are checked per row only after the row reads without error.
    if (auto ok = check_actors(**op, actors_.size()); !ok)
      return std::unexpected(std::move(ok).error());
  }
  // The move leaves this storage emptied. The count comes from the walk above because the
  // converting constructor does not carry it.
  BundleStorage<Verified> verified(std::move(*this));
  verified.change_count_ = changes;
  return verified;
}

template <class M>
std::vector<BundleChange> BundleStorage<M>::changes() const requires std::same_as<M, Verified> {
  std::vector<BundleChange> out;
  // As many as the change columns claim, which verification priced against
  // the chunk's size: growing by doubling would move them all at once, a
  // stretch no cancel poll could break into.
  out.reserve(static_cast<std::size_t>(claimed_rows().changes));
  auto it = change_iter();
  for (;;) {
    // On cancel the partial list is returned without any error, so only the flag tells a caller
    // the walk was cut short.
    if (ulno::platform::cancel_due(out.size())) return out;
    auto c = it.next();
    if (!c)
      ulno::base::invariant_failure("verified bundle change does not read: " + c.error().debug());
    if (!*c) return out;
    out.push_back(std::move(**c));
  }
}

// Explicit instantiations for the two markers, matching the `extern template` declarations, so the
// member definitions above can stay in this file.
template class BundleStorage<Unverified>;
template class BundleStorage<Verified>;

}  // namespace ambrel::storage::bundle::storage
