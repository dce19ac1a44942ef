// Change chunk parsing, owning copies and verification.
#include "ambrel/storage_format/storage/change.hpp"

#include <cstring>
#include <memory>

#include "ambrel/storage_format/storage/load_budget.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::change {

namespace {

constexpr std::uint64_t kMaxCounter = 0xffffffffu;

template <class T>
using Result = parse::ParseResult<T, ParseError>;

Result<types::ActorId> actor_id(Input in) {
  return parse::actor_id<types::ActorId, ParseError>(in);
}

// Operation i has counter start_op + i: more operations than 32-bit
// counters can number is an error found before any is read.
std::expected<std::uint64_t, ReadChangeOpError> counters_fit(std::uint64_t start_op,
                                                             std::uint64_t declared) {
  if (declared != 0 && (start_op > kMaxCounter || declared - 1 > kMaxCounter - start_op)) {
    return std::unexpected(ReadChangeOpError::counter_too_large());
  }
  return declared;
}

}  // namespace

// ---- ParseError -----------------------------------------------------------

ParseError::Kind ParseError::kind() const noexcept {
  switch (v_.index()) {
    case 0:
      return Kind::Leb128;
    case 1:
      return std::get<1>(v_) == Tag::Utf8 ? Kind::InvalidUtf8 : Kind::CompressedChangeCols;
    case 2:
      return Kind::RawColumns;
    case 3:
      return Kind::Header;
    default:
      return Kind::InvalidColumns;
  }
}

std::string ParseError::message() const {
  switch (kind()) {
    case Kind::Leb128:
      return std::string(parse::leb128::message(std::get<0>(v_)));
    case Kind::InvalidUtf8:
      return "invalid UTF-8";
    case Kind::RawColumns:
      return "failed to parse change columns: " + std::get<2>(v_).message();
    case Kind::Header:
      return "failed to parse header: " + std::get<3>(v_).message();
    case Kind::CompressedChangeCols:
      return "change contained compressed columns";
    case Kind::InvalidColumns:
      break;
  }
  return "invalid change cols: " +
         std::visit([](const auto& e) { return std::string(e.message()); }, std::get<4>(v_));
}

std::string ParseError::debug() const {
  switch (kind()) {
    case Kind::Leb128:
      return "Leb128(" + std::string(parse::leb128::debug(std::get<0>(v_))) + ")";
    case Kind::InvalidUtf8:
      return "InvalidUtf8";
    case Kind::RawColumns:
      return "RawColumns(" + std::get<2>(v_).debug() + ")";
    case Kind::Header:
      return "Header(" + std::get<3>(v_).debug() + ")";
    case Kind::CompressedChangeCols:
      return "CompressedChangeCols";
    case Kind::InvalidColumns:
      break;
  }
  return "InvalidColumns(" +
         std::visit([](const auto& e) { return std::string(e.debug()); }, std::get<4>(v_)) + ")";
}

// ---- Change ---------------------------------------------------------------

Result<Change> Change::parse_following_header(Input body, const chunk::Header& header) {
  ULNO_ASSERT(body.position() >= header.header_size, "change body not after its header");
  if (header.data_len > body.size())
    return parse::incomplete<ParseError>(header.data_len - body.size());
  // Exactly the body: bytes after it (the next chunk) are not its extra
  // bytes.
  const auto start = static_cast<std::size_t>(body.position());
  const std::size_t end = start + static_cast<std::size_t>(header.data_len);
  parse::Parsed<Change> out{Input(body.buffer()).skip(end), Change()};
  out.value.header_ = header;
  auto rest = parse_body(Input(body.buffer().first(end)).skip(start), out.value);
  if (!rest) return std::unexpected(std::move(rest).error());
  return out;
}

std::expected<Input, parse::ParseError<ParseError>> Change::parse_body(Input body, Change& c) {
  const chunk::Header& header = c.header_;
  // Positions count from the chunk's first byte, header_size before the body.
  ULNO_ASSERT(body.position() >= header.header_size && body.size() == header.data_len,
              "change body not at its place after its header");
  const std::uint64_t chunk_start = body.position() - header.header_size;
  c.bytes_ = body.buffer().subspan(static_cast<std::size_t>(chunk_start),
                                   static_cast<std::size_t>(header.header_size + body.size()));
  const auto at = [chunk_start](Input in) { return in.position() - chunk_start; };

  auto dep_count = parse::leb128_u64<ParseError>(body);
  if (!dep_count) return std::unexpected(std::move(dep_count).error());
  Input after_deps = dep_count->rest;
  // One hash per 32 bytes read, copied straight into its place; never
  // reserved from the count.
  for (std::uint64_t i = 0; i < dep_count->value; ++i) {
    auto dep = parse::take<ParseError>(32, after_deps);
    if (!dep) return std::unexpected(std::move(dep).error());
    std::memcpy(c.deps_.emplace_back().bytes.data(), dep->value.data(), 32);
    after_deps = dep->rest;
  }
  // The author's id (as actor_id reads it), made straight into its place.
  auto actor_len = parse::leb128_u64<ParseError>(after_deps);
  if (!actor_len) return std::unexpected(std::move(actor_len).error());
  auto actor = parse::take<ParseError>(actor_len->value, actor_len->rest);
  if (!actor) return std::unexpected(std::move(actor).error());
  c.actor_ = types::ActorId(actor->value);
  auto seq = parse::leb128_u64<ParseError>(actor->rest);
  if (!seq) return std::unexpected(std::move(seq).error());
  c.seq_ = seq->value;
  auto start = parse::nonzero_leb128_u64<ParseError>(seq->rest);
  if (!start) return std::unexpected(std::move(start).error());
  c.start_op_ = start->value;
  auto time = parse::leb128_i64<ParseError>(start->rest);
  if (!time) return std::unexpected(std::move(time).error());
  c.timestamp_ = time->value;
  auto msg_len = parse::leb128_u64<ParseError>(time->rest);
  if (!msg_len) return std::unexpected(std::move(msg_len).error());
  Input after_msg = msg_len->rest;
  if (msg_len->value != 0) {
    auto msg = parse::utf_8<ParseError>(msg_len->value, after_msg, ParseError::invalid_utf8());
    if (!msg) return std::unexpected(std::move(msg).error());
    c.message_ = std::move(msg->value);
    after_msg = msg->rest;
  }
  auto other_count = parse::leb128_u64<ParseError>(after_msg);
  if (!other_count) return std::unexpected(std::move(other_count).error());
  Input after_others = other_count->rest;
  // Each id takes a byte at least: the list grows with the input read.
  for (std::uint64_t i = 0; i < other_count->value; ++i) {
    auto other = actor_id(after_others);
    if (!other) return std::unexpected(std::move(other).error());
    c.other_actors_.push_back(std::move(other->value));
    after_others = other->rest;
  }

  // The column list is read, laid out and assigned to fields in one pass,
  // its failures kept in the order of the steps they stand for: the list's
  // own, the data's length, deflated columns, then the layout and the
  // fields. The total is the last column's end (the list runs back to back
  // from 0).
  ChangeOpsColumns meta;
  change_op_columns::ChangeOpsColumnsAssigner fields(meta);
  std::uint64_t total = 0;
  bool deflated = false;
  auto listed =
      columns::raw_column::parse_each(after_others, [&](columns::ColumnSpec spec, const Range& r) {
        total = r.end;
        deflated |= spec.deflate();
        fields.add(spec, r);
      });
  if (!listed) return parse::rethrow<ParseError>(std::move(listed).error());
  Input rest = *listed;
  if (total > rest.size()) return parse::incomplete<ParseError>(total - rest.size());
  const auto data_len = static_cast<std::size_t>(total);
  c.ops_range_ = Range{at(rest), at(rest) + total};
  if (deflated) return parse::fail(ParseError::compressed_change_cols());
  if (auto fit = fields.finish(); !fit) return parse::fail(ParseError(std::move(fit).error()));
  c.ops_meta_ = PackedOpsColumns(meta);
  rest = rest.skip(data_len);
  c.extra_range_ = Range{at(rest), at(rest) + rest.size()};
  return rest.skip(rest.size());
}

Result<Change> Change::parse(Input in) {
  // One result object, filled in place and returned by every path. The
  // change is made where it lives (through a conversion, so no empty
  // change is built aside and moved in), and its header and hash are
  // written straight into it.
  struct Empty {
    operator Change() const noexcept { return Change(); }  // NOLINT: converts
  };
  Result<Change> out(std::in_place, Input(), Empty());
  chunk::Header& header = out->value.header_;
  if (auto head = chunk::Header::parse_into(in.bytes(), header); !head) {
    out = parse::rethrow<ParseError>(std::move(head).error());
    return out;
  }
  const Input rest = in.skip(static_cast<std::size_t>(header.header_size));
  if (header.data_len > rest.size()) {
    out = parse::incomplete<ParseError>(header.data_len - rest.size());
    return out;
  }
  const auto len = static_cast<std::size_t>(header.data_len);
  chunk::set_hash_stored(in.bytes(), header);
  // The body alone, at its place in the buffer.
  const Input body = Input(in.buffer().first(static_cast<std::size_t>(rest.position()) + len))
                         .skip(static_cast<std::size_t>(rest.position()));
  out->rest = rest.skip(len);
  if (auto done = parse_body(body, out->value); !done)
    out = std::unexpected(std::move(done).error());
  return out;
}

Change Change::into_owned() && {
  make_owned();
  return std::move(*this);
}

Change Change::owned_by(std::shared_ptr<const void> owner) && {
  owner_ = std::move(owner);
  return std::move(*this);
}

void Change::make_owned() {
  if (!owner_) {
    // One allocation for the count and the bytes, left unwritten until the
    // copy fills them.
    auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(bytes_.size());
    if (!bytes_.empty()) std::memcpy(copy.get(), bytes_.data(), bytes_.size());
    bytes_ = Bytes(copy.get(), bytes_.size());
    owner_ = std::move(copy);
  }
}

Change Change::from_written(Written w) {
  Change c;
  c.header_ = w.header;
  c.bytes_ = w.chunk;
  c.owner_ = std::move(w.owner);
  c.deps_ = std::move(w.deps);
  c.actor_ = std::move(w.actor);
  c.other_actors_ = std::move(w.other_actors);
  c.seq_ = w.seq;
  c.start_op_ = w.start_op;
  c.timestamp_ = w.timestamp;
  c.message_ = std::move(w.message);
  c.ops_meta_ = std::move(w.ops_meta);
  c.ops_range_ = w.ops_range;
  c.extra_range_ = w.extra_range;
  c.verified_ = true;
  c.num_ops_ = w.num_ops;
  return c;
}

types::ChangeHash Change::hash() const noexcept {
  types::ChangeHash h;
  std::memcpy(h.bytes.data(), header_.hash.data(), h.bytes.size());
  return h;
}

load_budget::Claimed Change::claimed() const noexcept {
  const ChangeOpsColumns meta = ops_meta_.unpack();
  const auto column = [this](Range r) {
    return ops_data().subspan(static_cast<std::size_t>(r.start),
                              static_cast<std::size_t>(r.size()));
  };
  static const std::uint8_t kDelete = op_set2::types::action_code(op_set2::types::Action::Delete);
  const load_budget::ItemsOf actions = load_budget::claimed_items_of(column(meta.action), kDelete);
  return load_budget::Claimed{.ops = actions.items,
                              .changes = 1,
                              .entries = load_budget::claimed_items(column(meta.pred_actor)),
                              .deletes = actions.of_value};
}

std::expected<std::uint64_t, ReadChangeOpError> Change::check_declared_counters() const {
  return counters_fit(start_op_, claimed().ops);
}

std::expected<std::uint64_t, ReadChangeOpError> Change::check_declared_ops() const {
  // So is a count that could never fit a note's ceiling (load_budget.hpp),
  // which a few bytes of run headers can otherwise claim.
  const load_budget::Claimed claimed = this->claimed();
  auto counters = counters_fit(start_op_, claimed.ops);
  if (!counters) return counters;
  if (!load_budget::could_fit(load_budget::kChangeRoad, claimed)) {
    return std::unexpected(
        ReadChangeOpError::too_many_ops(claimed.ops, bytes().size(), claimed.entries));
  }
  return claimed.ops;
}

std::expected<Change, ReadChangeOpError> Change::verify_ops(std::uint64_t& op_count) && {
  if (auto declared = check_declared_ops(); !declared)
    return std::unexpected(std::move(declared).error());
  auto it = ops_meta_.unpack().iter(ops_data());
  std::uint64_t n = 0;
  change_op_columns::RawChangeOp op;
  for (;;) {
    if (ulno::platform::cancel_due(n)) return std::unexpected(ReadChangeOpError::cancelled());
    auto more = it.next_raw(op);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    // Never reached after the count above; it keeps the bound local.
    if (start_op_ > kMaxCounter || n > kMaxCounter - start_op_) {
      return std::unexpected(ReadChangeOpError::counter_too_large());
    }
    ++n;
    ++op_count;
  }
  if (start_op_ > kMaxCounter) return std::unexpected(ReadChangeOpError::counter_too_large());
  verified_ = true;
  num_ops_ = n;
  return std::move(*this);
}

}  // namespace ambrel::storage::change
