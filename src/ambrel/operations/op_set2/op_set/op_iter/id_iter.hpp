// OpIdIter: the op id of each row, from id_actor and id_counter read in
// step. MarkInfoIter: the mark name and expand flag of each row.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "ambrel/operations/op_set2/op_set/op_iter/readers.hpp"
#include "ambrel/values/op_set2/types.hpp"

namespace ambrel::op_set2::op_set::op_iter {

// A row's id from its id_actor and id_counter cells into `out`, or false
// with op_id::try_load's error in `err`.
[[gnu::always_inline]] inline bool id_into(const std::optional<types::ActorIdx>& actor,
                                           const std::optional<std::int64_t>& counter,
                                           types::OpId& out, ReadOpError& err) {
  if (actor && counter && *counter >= 0 && *counter <= 0xffffffff) [[likely]] {
    out = types::OpId(static_cast<std::uint32_t>(*counter), actor->v);
    return true;
  }
  err = types::op_id::try_load(actor, counter).error();
  return false;
}

// A row's object from its obj_actor and obj_ctr cells into `out`, or false
// with obj_id::try_load's error in `err`.
[[gnu::always_inline]] inline bool obj_into(const std::optional<types::ActorIdx>& actor,
                                            const std::optional<std::uint64_t>& ctr,
                                            types::ObjId& out, ReadOpError& err) {
  if (!actor && !ctr) {
    out = types::ObjId::root();
  } else if (actor && ctr && *ctr != 0 && *ctr <= 0xffffffff) [[likely]] {
    out = types::ObjId{types::OpId(static_cast<std::uint32_t>(*ctr), actor->v)};
  } else {
    auto obj = types::obj_id::try_load(actor, ctr);
    if (!obj) {
      err = obj.error();
      return false;
    }
    out = *obj;
  }
  return true;
}

class OpIdIter {
 public:
  OpIdIter(Reader<ActorCursor> actor, Reader<DeltaCursor> ctr)
      : actor_(std::move(actor)), ctr_(std::move(ctr)) {}

  // The id of the row n rows on; none at the end of either range or when
  // the cells form no id.
  std::optional<types::OpId> nth(std::uint64_t n) {
    auto a = actor_.nth(n);
    auto c = ctr_.nth(n);
    return make(a, c);
  }

  // The id at range.start, with range.end the new end of both readers.
  // REQUIRES: range.start is not before the current row.
  std::optional<types::OpId> shift_next(PosRange range) {
    auto a = actor_.shift_next(range);
    auto c = ctr_.shift_next(range);
    return make(a, c);
  }

  // Makes `end` the end of both readers' range.
  void set_end(std::uint64_t end) noexcept {
    actor_.set_end(end);
    ctr_.set_end(end);
  }

  std::uint64_t pos() const noexcept { return actor_.pos(); }

 private:
  static std::optional<types::OpId> make(const std::optional<std::optional<types::ActorIdx>>& a,
                                         const std::optional<std::optional<std::int64_t>>& c) {
    if (!a || !c) return std::nullopt;
    auto id = types::op_id::try_load(*a, *c);
    if (!id) return std::nullopt;
    return *id;
  }

  Reader<ActorCursor> actor_;
  Reader<DeltaCursor> ctr_;
};

struct MarkInfo {
  std::optional<std::string_view> name;  // a mark begin's name, borrowed
  bool expand = false;
};

class MarkInfoIter {
 public:
  MarkInfoIter(Reader<StrCursor> name, Reader<BooleanCursor> expand)
      : name_(std::move(name)), expand_(std::move(expand)) {}

  // The next row's mark information: expand first (its end is
  // MissingValue("expand"), a null reads false), then mark_name (its end is
  // MissingValue("mark_name"), a null is no name).
  std::expected<MarkInfo, ReadOpError> try_next() { return try_nth(0); }

  // try_next into the two fields of a record: false with the error in
  // `err`.
  bool next_into(bool& expand, std::optional<types::CowStr>& name, ReadOpError& err) {
    std::optional<bool> e;
    if (!expand_.next_into(e)) [[unlikely]] {
      err = ReadOpError::missing_value("expand");
      return false;
    }
    std::optional<std::string_view> m;
    if (!name_.next_into(m)) [[unlikely]] {
      err = ReadOpError::missing_value("mark_name");
      return false;
    }
    expand = e.value_or(false);
    if (m) {
      name = types::CowStr::borrowed(*m);
    } else {
      name.reset();
    }
    return true;
  }

  std::expected<MarkInfo, ReadOpError> try_nth(std::uint64_t n) {
    auto e = expand_.nth(n);
    if (!e) return std::unexpected(ReadOpError::missing_value("expand"));
    auto m = name_.nth(n);
    if (!m) return std::unexpected(ReadOpError::missing_value("mark_name"));
    return MarkInfo{*m, e->value_or(false)};
  }

  // The mark information of the row n rows on; none past the end.
  std::optional<MarkInfo> nth(std::uint64_t n) {
    auto info = try_nth(n);
    if (!info) return std::nullopt;
    return *info;
  }

  // Makes `end` the end of both readers' range.
  void set_end(std::uint64_t end) noexcept {
    name_.set_end(end);
    expand_.set_end(end);
  }

 private:
  Reader<StrCursor> name_;
  Reader<BooleanCursor> expand_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
