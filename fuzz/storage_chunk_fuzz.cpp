// Fuzzes reading saved CRDT chunks from arbitrary bytes.
//
// The input is read as a sequence of chunks. Each chunk's header and body are
// parsed and hashed; a compressed chunk is inflated and re-headed, and the
// change chunk it yields must parse again with the same checksum and a hash
// equal to hashing its body. Every header must write back to the bytes it
// was read from.
//
// Each body (the inflated one for compressed chunks) is then read the way
// chunk bodies store their columns: a raw column list, then the column bytes.
// The list must write back to the bytes it was read from; deflated columns
// are inflated; the columns are grouped into logical columns; and every
// logical column is decoded with the change-column decoder its kind calls
// for, up to a bound of items per column (a null run may promise 2^64).
// A list without deflated columns is also assigned to change operation
// fields in the change parser's one pass, which must agree with assigning
// the whole list. Change chunks (and the change a compressed chunk inflates
// to) are also parsed as changes: every operation is read through its
// columns (up to a bound of operations), each key is mapped through the
// change's actor list, an owning copy must keep the same hash and
// operations, and a change whose operations were all read within the bound
// is verified, which must agree (or refuse what its columns claim).
// Any failure must be an error value: no crash, no exit, no sanitizer report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/storage_format/columnar/encoding.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/columns.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"

namespace {

using namespace ambrel::storage;
namespace enc = ambrel::columnar::encoding;
using Bytes = parse::Bytes;

constexpr int kMaxChunks = 16;
constexpr int kMaxItems = 4096;
constexpr std::uint64_t kMaxOps = 4096;

void require(bool ok) {
  if (!ok) std::abort();
}

template <class D>
void drain(D& d) {
  for (int i = 0; i < kMaxItems; ++i) {
    auto item = d.try_next();
    if (!item || !*item) return;
  }
}

void decode_single(columns::SimpleColKind kind, Bytes bytes) {
  switch (kind) {
    case columns::SimpleColKind::RleInt: {
      enc::RleDecoder<std::uint64_t> d(bytes);
      drain(d);
      break;
    }
    case columns::SimpleColKind::String: {
      enc::RleDecoder<std::string> d(bytes);
      for (int i = 0; i < kMaxItems; ++i) {
        auto v = enc::maybe_next_in_col(d, "string");
        if (!v || d.done()) break;
      }
      break;
    }
    case columns::SimpleColKind::DeltaInt: {
      enc::DeltaDecoder d(bytes);
      drain(d);
      break;
    }
    case columns::SimpleColKind::Boolean: {
      enc::BooleanDecoder d(bytes);
      drain(d);
      break;
    }
  }
}

// Metadata words say how many value bytes each item takes.
void decode_value(Bytes meta, Bytes values) {
  enc::RleDecoder<std::uint64_t> m(meta);
  enc::RawDecoder v(values);
  for (int i = 0; i < kMaxItems; ++i) {
    auto word = enc::next_in_col(m, "meta");
    if (!word) {
      require(!word.error().message().empty());
      return;
    }
    auto bytes = v.read_bytes(*word >> 4);
    if (!bytes) {
      auto e = enc::DecodeColumnError::decode_raw("value", bytes.error()).in_column("value");
      require(e.path().names().size() == 2);
      return;
    }
  }
}

void decode_columns(Bytes data, const columns::Columns& cols) {
  for (const columns::Column& c : cols) {
    const parse::Range whole = c.range();
    require(whole.start <= whole.end && whole.end <= data.size());
    if (const auto* s = c.single()) {
      decode_single(s->kind, parse::slice(data, s->range));
    } else if (const auto* v = c.value()) {
      decode_value(parse::slice(data, v->meta), parse::slice(data, v->value));
    } else {
      const columns::GroupColumn& g = *c.group();
      enc::RleDecoder<std::uint64_t> counts(parse::slice(data, g.count));
      drain(counts);
      for (const columns::GroupMember& m : g.members) {
        if (const auto* single = std::get_if<columns::GroupMember::Single>(&m.col)) {
          decode_single(single->kind, parse::slice(data, single->range));
        } else {
          const auto& val = std::get<columns::ValueColumn>(m.col);
          decode_value(parse::slice(data, val.meta), parse::slice(data, val.value));
        }
      }
    }
  }
}

void read_body(Bytes body) {
  auto list = columns::raw_column::RawColumns::parse(parse::Input(body));
  if (!list) return;
  const auto& raw = list->value;
  // The list writes back to the bytes it came from (unless its lengths
  // overflowed 64 bits, where the ranges saturate).
  std::vector<std::uint8_t> written;
  const std::size_t n = raw.write(written);
  require(n == written.size());
  if (raw.total_len() != UINT64_MAX) {
    require(n == list->rest.position());
    require(std::equal(written.begin(), written.end(), body.begin()));
  }

  // The change parser's one pass over a list (read, laid out and assigned
  // to operation fields column by column) gives what assigning the whole
  // list after reading it gives.
  if (raw.uncompressed()) {
    change::ChangeOpsColumns whole;
    auto want = change::ChangeOpsColumns::assign_raw_columns(raw.total_len(), raw.columns(), whole);
    change::ChangeOpsColumns one_pass;
    change::change_op_columns::ChangeOpsColumnsAssigner fields(one_pass);
    auto again = columns::raw_column::parse_each(
        parse::Input(body),
        [&fields](columns::ColumnSpec spec, const parse::Range& r) { fields.add(spec, r); });
    require(again.has_value() && again->position() == list->rest.position());
    auto got = fields.finish();
    require(got.has_value() == want.has_value());
    if (want) {
      require(one_pass.raw_columns() == whole.raw_columns());
    } else {
      require(got.error() == want.error());
    }
  }

  Bytes data = list->rest.bytes();
  const std::uint64_t total = raw.total_len();
  if (total > data.size()) return;  // a chunk parser reports this as Incomplete
  data = data.first(static_cast<std::size_t>(total));

  std::vector<std::uint8_t> inflated;
  columns::raw_column::RawColumns plain;
  if (auto u = raw.uncompressed()) {
    plain = std::move(*u);
  } else {
    auto r = raw.uncompress(data, inflated);
    if (!r) return;
    plain = std::move(*r);
    data = inflated;
  }
  auto cols = columns::Columns::parse2(data.size(), plain.columns());
  if (!cols) {
    require(!cols.error().message().empty());
    return;
  }
  decode_columns(data, *cols);
}

// Reads every operation of `c` (at most kMaxOps); true when the reader
// ended within that bound, with `ops` operations and `failed` telling an
// error from the end.
bool read_ops(const change::Change& c, std::uint64_t& ops, bool& failed) {
  std::vector<std::uint32_t> mapping(1 + c.other_actors().size());
  for (std::uint32_t i = 0; i < mapping.size(); ++i) mapping[i] = i;
  auto it = c.ops_meta().iter(c.ops_data());
  ops = 0;
  failed = false;
  for (; ops <= kMaxOps; ++ops) {
    auto op = it.next();
    if (!op) {
      require(!op.error().message().empty());
      failed = true;
      auto after = it.next();
      require(after.has_value() && !after->has_value());  // nothing after an error
      return true;
    }
    if (!*op) return true;
    const auto& rec = **op;
    require(rec.action < 8);
    auto key = rec.key.map(mapping);
    if (!key) require(!key.error().message().empty());
    require(!rec.value.debug().empty());
  }
  return false;
}

void read_change(Bytes chunk_bytes) {
  auto parsed = change::Change::parse(parse::Input(chunk_bytes));
  if (!parsed) {
    require(!parsed.error().message().empty());
    return;
  }
  change::Change c = std::move(parsed->value);
  require(c.ops_range().end <= c.bytes().size());
  require(c.extra_range().end == c.bytes().size());
  for (const auto& [word, range] : c.ops_meta().raw_columns()) {
    require(range.end <= c.ops_data().size());
    require((word & 8) == 0);
  }
  std::uint64_t ops = 0;
  bool failed = false;
  const bool all_read = read_ops(c, ops, failed);

  change::Change owned = change::Change(c).into_owned();
  require(owned.hash() == c.hash());
  std::uint64_t owned_ops = 0;
  bool owned_failed = false;
  require(read_ops(owned, owned_ops, owned_failed) == all_read);
  require(owned_ops == ops && owned_failed == failed);
  if (!all_read) return;  // a long change: verifying it would read every op

  // A column may claim more predecessors than the ops name: the claim alone
  // can be more than a note's load could ever hold.
  const bool claims_too_much = !load_budget::could_fit(load_budget::kChangeRoad, c.claimed());
  std::uint64_t counted = 0;
  auto v = std::move(c).verify_ops(counted);
  if (v) {
    require(!failed && v->verified() && v->num_ops() == ops && counted == ops);
    require(v->start_op() + (ops == 0 ? 0 : ops - 1) <= 0xffffffffu);
  } else {
    require(!v.error().message().empty());
    const auto kind = v.error().kind();
    require(failed || kind == change::ReadChangeOpError::Kind::CounterTooLarge ||
            (claims_too_much && kind == change::ReadChangeOpError::Kind::TooManyOps));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  parse::Input in(Bytes(data, size));
  for (int i = 0; i < kMaxChunks && !in.is_empty(); ++i) {
    auto frame = chunk::parse_frame(in);
    if (!frame) {
      require(!frame.error().message().empty());
      return 0;
    }
    const chunk::Header& h = frame->value.header;
    std::vector<std::uint8_t> head;
    h.write(head);
    require(head.size() == h.header_size);
    require(std::equal(head.begin(), head.end(), in.bytes().begin()));

    if (h.chunk_type == chunk::ChunkType::Compressed) {
      auto change = chunk::inflate_compressed(frame->value);
      if (change) {
        auto inner = chunk::parse_frame(parse::Input(change->bytes()));
        require(inner.has_value() && inner->rest.is_empty());
        require(inner->value.header.chunk_type == chunk::ChunkType::Change);
        require(inner->value.header.checksum == h.checksum);
        require(inner->value.header.hash ==
                chunk::hash(chunk::ChunkType::Change, inner->value.body));
        read_body(inner->value.body);
        read_change(change->bytes());
      }
    } else {
      read_body(frame->value.body);
      if (h.chunk_type == chunk::ChunkType::Change) {
        read_change(
            in.bytes().first(static_cast<std::size_t>(h.header_size) + frame->value.body.size()));
      }
    }
    in = frame->rest.reset();
  }
  return 0;
}
