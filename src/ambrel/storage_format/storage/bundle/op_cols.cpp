// Assigning and reading the operation columns of a bundle.
#include "ambrel/storage_format/storage/bundle/op_cols.hpp"

#include <utility>

namespace ambrel::storage::bundle {

namespace {

using columns::ColumnType;
using error::ParseError;
using error::ReadOpError;
namespace ostypes = op_set2::types;

// A column's (id, type) as one number, for switching on both.
constexpr std::uint64_t field(std::uint64_t id, ColumnType type) {
  // Pairs map to distinct numbers as long as every type's value is below 8, so no two case labels
  // below can collide; being constexpr, the result can serve as a case label.
  return id * 8 + static_cast<std::uint64_t>(type);
}

// The next cell of `col` as a plain optional (absent or null: none); a
// column that does not decode is Pack.
template <class C>
std::expected<std::optional<typename C::Value>, ParseError> cell(cells::Cells<C>& col) {
  // A cursor that fails to decode ends the read with its error converted to a ParseError;
  // otherwise `flat` collapses both an absent cell and a null cell into an empty optional.
  auto c = col.next();
  if (!c) return std::unexpected(ParseError(std::move(c).error()));
  return cells::flat(std::move(*c));
}

}  // namespace

// Walks the columns in list order and records each one's byte range under its field. A field seen
// twice is overwritten by the later column, and a field with no column keeps its default range.
std::expected<OpColumns, ParseError> OpColumns::assign(std::span<const RawColumn> cols) {
  OpColumns c;
  for (const RawColumn& col : cols) {
    Range* f = nullptr;
    // Only the column id and type are matched, so a column's deflate bit does not decide its
    // field.
    switch (field(col.spec.id(), col.spec.type())) {
      case field(0, ColumnType::Actor):
        f = &c.obj_actor;
        break;
      case field(0, ColumnType::DeltaInteger):
        f = &c.obj_ctr;
        break;
      case field(1, ColumnType::Actor):
        f = &c.key_actor;
        break;
      case field(1, ColumnType::DeltaInteger):
        f = &c.key_ctr;
        break;
      case field(1, ColumnType::String):
        f = &c.key_str;
        break;
      case field(2, ColumnType::Actor):
        f = &c.id_actor;
        break;
      case field(2, ColumnType::DeltaInteger):
        f = &c.id_ctr;
        break;
      case field(3, ColumnType::Boolean):
        f = &c.insert;
        break;
      case field(4, ColumnType::Integer):
        f = &c.action;
        break;
      case field(5, ColumnType::ValueMetadata):
        f = &c.val_meta;
        break;
      case field(5, ColumnType::Value):
        f = &c.val_raw;
        break;
      case field(7, ColumnType::Group):
        f = &c.pred_count;
        break;
      case field(7, ColumnType::Actor):
        f = &c.pred_actor;
        break;
      case field(7, ColumnType::DeltaInteger):
        f = &c.pred_ctr;
        break;
      case field(9, ColumnType::Boolean):
        f = &c.expand;
        break;
      case field(10, ColumnType::String):
        f = &c.mark_name;
        break;
      default:
        // The first unknown column aborts the whole assignment, and the fields already filled are
        // dropped along with `c`.
        return std::unexpected(ParseError::invalid_op_column(col.spec.word()));
    }
    *f = col.data;
  }
  return c;
}

std::expected<OpIterUnverified, ParseError> OpIterUnverified::try_new(const RawColumns& cols,
                                                                      Bytes data) {
  auto c = OpColumns::assign(cols.columns());
  if (!c) return std::unexpected(std::move(c).error());
  return OpIterUnverified(*c, data);
}

// Each field's range is cut from `data` once, so every cursor reads only its own column's bytes.
OpIterUnverified::OpIterUnverified(const OpColumns& c, Bytes data)
    : id_actor_(slice(data, c.id_actor)),
      id_ctr_(slice(data, c.id_ctr)),
      obj_actor_(slice(data, c.obj_actor)),
      obj_ctr_(slice(data, c.obj_ctr)),
      key_str_(slice(data, c.key_str)),
      key_actor_(slice(data, c.key_actor)),
      key_ctr_(slice(data, c.key_ctr)),
      action_(slice(data, c.action)),
      insert_(slice(data, c.insert)),
      expand_(slice(data, c.expand)),
      mark_name_(slice(data, c.mark_name)),
      meta_(slice(data, c.val_meta)),
      value_(slice(data, c.val_raw)),
      pred_count_(slice(data, c.pred_count)),
      pred_actor_(slice(data, c.pred_actor)),
      pred_ctr_(slice(data, c.pred_ctr)) {}

std::expected<std::optional<OpBuilder>, ParseError> OpIterUnverified::next() {
  // `done_` is set on an error as well as at the end, so an error is reported by one call and
  // later calls yield only the end.
  if (done_) return std::nullopt;
  auto r = read_one();
  if (!r || !*r) done_ = true;
  return r;
}

std::expected<std::optional<OpBuilder>, ParseError> OpIterUnverified::read_one() {
  auto id_actor = cell(id_actor_);
  if (!id_actor) return std::unexpected(std::move(id_actor).error());
  auto id_ctr = cell(id_ctr_);
  if (!id_ctr) return std::unexpected(std::move(id_ctr).error());
  // A failed id load is read as the end of the operations, not as an error, so the rows after it
  // are never read.
  auto id = ostypes::op_id::try_load(*id_actor, *id_ctr);
  if (!id) return std::nullopt;  // the list of operations ends
  OpBuilder op;
  op.id = *id;

  auto obj_actor = cell(obj_actor_);
  if (!obj_actor) return std::unexpected(std::move(obj_actor).error());
  auto obj_ctr = cell(obj_ctr_);
  if (!obj_ctr) return std::unexpected(std::move(obj_ctr).error());
  // A negative counter becomes a number past 32 bits, which names no object.
  std::optional<std::uint64_t> obj_counter;
  // For example, a stored counter of -1 becomes 18446744073709551615, which `try_load_i` then
  // rejects.
  if (*obj_ctr) obj_counter = static_cast<std::uint64_t>(**obj_ctr);
  auto obj = ostypes::obj_id::try_load_i(*obj_actor, obj_counter);
  if (!obj) return std::unexpected(ParseError(std::move(obj).error()));
  op.obj = *obj;

  auto key_str = cell(key_str_);
  if (!key_str) return std::unexpected(std::move(key_str).error());
  auto key_actor = cell(key_actor_);
  if (!key_actor) return std::unexpected(std::move(key_actor).error());
  auto key_ctr = cell(key_ctr_);
  if (!key_ctr) return std::unexpected(std::move(key_ctr).error());
  // `load_into` fills `op.key` and returns an error only on failure, so a non-empty result ends
  // the read.
  if (auto e = ostypes::KeyRef::load_into(*key_str, *key_actor, *key_ctr, op.key))
    return std::unexpected(ParseError(*e));

  auto action = cell(action_);
  if (!action) return std::unexpected(std::move(action).error());
  if (!*action) return std::unexpected(ParseError(ReadOpError::missing_value("action")));
  op.action = **action;
  auto insert = cell(insert_);
  if (!insert) return std::unexpected(std::move(insert).error());
  op.insert = insert->value_or(false);
  auto expand = cell(expand_);
  if (!expand) return std::unexpected(std::move(expand).error());
  op.expand = expand->value_or(false);
  auto mark_name = cell(mark_name_);
  if (!mark_name) return std::unexpected(std::move(mark_name).error());
  if (*mark_name) op.mark_name = ostypes::CowStr::borrowed(**mark_name);

  auto meta = cell(meta_);
  if (!meta) return std::unexpected(std::move(meta).error());
  if (!*meta) return std::unexpected(ParseError(ReadOpError::missing_value("value_meta")));
  // Values sit back to back in one column, so the metadata length is the only boundary between
  // rows. In the header example, metadata 0x14 gives length 1, so the single byte 05 is taken.
  const auto raw = value_.take((*meta)->length());
  if (!raw) return std::unexpected(ParseError(ReadOpError::missing_value("value")));
  // A true result from `read_raw` means the bytes did not decode as the metadata's type.
  if (ostypes::ScalarValue::read_raw(**meta, *raw, op.value))
    return std::unexpected(ParseError(ReadOpError::missing_value("value")));

  auto pred_count = cell(pred_count_);
  if (!pred_count) return std::unexpected(std::move(pred_count).error());
  // Every row takes exactly its count of ids from the shared predecessor columns, which keeps
  // those columns aligned with the rows; a missing count takes none.
  const std::uint64_t n = pred_count->value_or(0);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto actor = cell(pred_actor_);
    if (!actor) return std::unexpected(std::move(actor).error());
    auto ctr = cell(pred_ctr_);
    if (!ctr) return std::unexpected(std::move(ctr).error());
    auto p = ostypes::op_id::try_load(*actor, *ctr);
    if (!p) return std::unexpected(ParseError(std::move(p).error()));
    op.pred.push_back(*p);
  }
  return op;
}

}  // namespace ambrel::storage::bundle
