// Assigning and reading the change columns of a bundle.
#include "ambrel/storage_format/storage/bundle/change_cols.hpp"

#include <utility>

namespace ambrel::storage::bundle {

namespace {

using error::ParseError;
using error::ReadOpError;

// The value of a cell the row cannot do without: a missing one is
// MissingValue(name), a column that does not decode Pack.
// REQUIRES: `name` is a string literal.
template <class C>
std::expected<typename C::Value, ParseError> required(cells::Cells<C>& col, const char* name) {
  auto cell = col.next();
  if (!cell) return std::unexpected(ParseError(std::move(cell).error()));
  auto v = cells::flat(std::move(*cell));
  // A null cell and the column's end both arrive here, so a column shorter than the actor column
  // reads as a missing value, not as the end of the list.
  if (!v) return std::unexpected(ParseError(ReadOpError::missing_value(name)));
  return std::move(*v);
}

// The value of a cell that may be missing.
template <class C>
std::expected<std::optional<typename C::Value>, ParseError> optional(cells::Cells<C>& col) {
  auto cell = col.next();
  if (!cell) return std::unexpected(ParseError(std::move(cell).error()));
  return cells::flat(std::move(*cell));
}

}  // namespace

op_set2::change::collector::BuildChangeMetadata BundleChange::to_change_meta() const {
  using op_set2::types::CowBytes;
  using op_set2::types::CowStr;
  op_set2::change::collector::BuildChangeMetadata m;
  for (std::uint64_t d : deps) m.deps.push_back(static_cast<std::size_t>(d));
  // The message and extra bytes are wrapped as borrowed, so the record must not outlive the
  // chunk's bytes that this change borrows.
  m.extra_bytes = CowBytes::borrowed(extra_bytes);
  if (message) m.message = CowStr::borrowed(*message);
  m.actor = actor;
  m.seq = seq;
  m.max_op = max_op;
  m.timestamp = timestamp;
  m.start_op = start_op;
  return m;
}

std::expected<ChangeColumns, ParseError> ChangeColumns::assign(std::span<const RawColumn> cols) {
  ChangeColumns c;
  for (const RawColumn& col : cols) {
    Range* field = nullptr;
    // Matching is on the whole word, so a column with the deflate bit set (for example 0x09 rather
    // than 0x01) is rejected as an invalid change column instead of being mapped.
    switch (col.spec.word()) {
      case 0x01:
        field = &c.actor;
        break;
      case 0x03:
        field = &c.seq;
        break;
      case 0x13:
        field = &c.start_op;
        break;
      case 0x23:
        field = &c.max_op;
        break;
      case 0x33:
        field = &c.time;
        break;
      case 0x45:
        field = &c.message;
        break;
      case 0x50:
        field = &c.dep_count;
        break;
      case 0x53:
        field = &c.deps;
        break;
      case 0x60:
        field = &c.extra_len;
        break;
      case 0x67:
        field = &c.extra;
        break;
      default:
        return std::unexpected(ParseError::invalid_change_column(col.spec.word()));
    }
    *field = col.data;
  }
  // Fields whose column never appeared keep their default Range, which reads as an absent, empty
  // column.
  return c;
}

std::expected<BundleChangeIterUnverified, ParseError> BundleChangeIterUnverified::try_new(
    const RawColumns& cols, Bytes data) {
  // Only the word assignment can fail here; the constructor slices the ranges without checking
  // them, relying on the REQUIRES on try_new.
  auto c = ChangeColumns::assign(cols.columns());
  if (!c) return std::unexpected(std::move(c).error());
  return BundleChangeIterUnverified(*c, data);
}

BundleChangeIterUnverified::BundleChangeIterUnverified(const ChangeColumns& c, Bytes data)
    : actor_(slice(data, c.actor)),
      seq_(slice(data, c.seq)),
      start_op_(slice(data, c.start_op)),
      max_op_(slice(data, c.max_op)),
      time_(slice(data, c.time)),
      message_(slice(data, c.message)),
      dep_count_(slice(data, c.dep_count)),
      deps_(slice(data, c.deps)),
      extra_len_(slice(data, c.extra_len)),
      extra_(slice(data, c.extra)) {}

namespace {

// How a row's message and extra bytes go into each kind of record.
void set_message(BundleChange& c, std::optional<std::string_view> m) {
  c.message = m;
}
void set_message(op_set2::change::collector::BuildChangeMetadata& c,
                 std::optional<std::string_view> m) {
  if (m) {
    // The message object is created once and then re-pointed at each row's text, so a reused
    // record keeps it across rows.
    if (!c.message) c.message.emplace();
    c.message->set_borrowed(*m);
  } else {
    // Cleared because the record may be reused, and otherwise the previous row's message would
    // carry over.
    c.message.reset();
  }
}
void set_extra(BundleChange& c, Bytes b) {
  c.extra_bytes = b;
}
void set_extra(op_set2::change::collector::BuildChangeMetadata& c, Bytes b) {
  c.extra_bytes.set_borrowed(b);
}

}  // namespace

std::expected<std::optional<BundleChange>, ParseError> BundleChangeIterUnverified::next() {
  BundleChange c;
  auto more = next_into_row(c);
  if (!more) return std::unexpected(std::move(more).error());
  if (!*more) return std::nullopt;
  return c;
}

std::expected<bool, ParseError> BundleChangeIterUnverified::next_into(
    op_set2::change::collector::BuildChangeMetadata& out) {
  // read_into never writes the collector's field, so it is zeroed here on every call.
  out.builder = 0;
  return next_into_row(out);
}

template <class Out>
std::expected<bool, ParseError> BundleChangeIterUnverified::next_into_row(Out& c) {
  if (done_) return false;
  auto r = read_into(c);
  // An error or the end sets done_ permanently: after an error the cursors may stop partway
  // through a row, and reading on would misalign every later column.
  if (!r || !*r) done_ = true;
  return r;
}

template <class Out>
std::expected<bool, ParseError> BundleChangeIterUnverified::read_into(Out& c) {
  auto actor = optional(actor_);
  if (!actor) return std::unexpected(std::move(actor).error());
  // The actor column alone decides the end: a null or ended actor cell stops the list even if
  // other columns still hold cells.
  if (!*actor) return false;  // the list of changes ends
  c.actor = (*actor)->v;
  auto seq = required(seq_, "seq");
  if (!seq) return std::unexpected(std::move(seq).error());
  auto start_op = required(start_op_, "start_op");
  if (!start_op) return std::unexpected(std::move(start_op).error());
  auto max_op = required(max_op_, "max_op");
  if (!max_op) return std::unexpected(std::move(max_op).error());
  // Stored as signed differences; the fields are the numbers' 64-bit forms.
  c.seq = static_cast<std::uint64_t>(*seq);
  c.start_op = static_cast<std::uint64_t>(*start_op);
  c.max_op = static_cast<std::uint64_t>(*max_op);
  auto time = optional(time_);
  if (!time) return std::unexpected(std::move(time).error());
  // A missing time reads as 0.
  c.timestamp = time->value_or(0);
  auto message = optional(message_);
  if (!message) return std::unexpected(std::move(message).error());
  set_message(c, *message);
  auto dep_count = optional(dep_count_);
  if (!dep_count) return std::unexpected(std::move(dep_count).error());
  // Cleared first because Out may be a reused record whose deps still hold the previous row's
  // list.
  c.deps.clear();
  // deps_ holds every change's list back to back, so a count of 2 takes the next two cells. A
  // wrong count shifts the dependencies of every later change.
  for (std::uint64_t i = 0; i < dep_count->value_or(0); ++i) {
    auto dep = required(deps_, "dep");
    if (!dep) return std::unexpected(std::move(dep).error());
    c.deps.push_back(static_cast<std::uint64_t>(*dep));
  }
  auto extra_len = optional(extra_len_);
  if (!extra_len) return std::unexpected(std::move(extra_len).error());
  // Extra bytes are raw, so only the length cell tells where the next change's bytes start. For
  // example, a length of 5 with 3 bytes left takes nothing and fails.
  auto extra = extra_.take(extra_len->value_or(0));
  if (!extra) return std::unexpected(ParseError(ReadOpError::missing_value("extra_bytes")));
  set_extra(c, *extra);
  return true;
}

}  // namespace ambrel::storage::bundle
