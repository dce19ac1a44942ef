// KeyIter: the key of each row from key_str, key_actor and key_ctr, read in
// step (KeyRef::try_load gives the key of three cells).
#pragma once

#include <cstdint>
#include <expected>

#include "ambrel/operations/op_set2/op_set/op_iter/readers.hpp"
#include "ambrel/values/op_set2/types.hpp"

namespace ambrel::op_set2::op_set::op_iter {

class KeyIter {
 public:
  KeyIter() = default;
  KeyIter(Reader<StrCursor> str, Reader<ActorCursor> actor, Reader<DeltaCursor> ctr)
      : str_(std::move(str)), actor_(std::move(actor)), ctr_(std::move(ctr)) {}

  // The next row's key. A reader at the end of its range is MissingValue
  // naming its column ("key_str", "key_actor", "key_ctr"); a key that does
  // not load is KeyRef::try_load's error (which the caller, knowing the
  // row, names it in: ReadOpError::at_row).
  std::expected<types::KeyRef, ReadOpError> try_next() {
    types::KeyRef key;
    ReadOpError err = ReadOpError::missing_key();
    if (!next_into(key, err)) return std::unexpected(err);
    return key;
  }

  // try_next into `out`: false with the error in `err` (out unchanged).
  // (No expected value is built: the load walk reads a key per row.)
  bool next_into(types::KeyRef& out, ReadOpError& err) {
    std::optional<std::string_view> s;
    std::optional<types::ActorIdx> a;
    std::optional<std::int64_t> c;
    if (!str_.next_into(s)) return fail(err, ReadOpError::missing_value("key_str"));
    if (!actor_.next_into(a)) return fail(err, ReadOpError::missing_value("key_actor"));
    if (!ctr_.next_into(c)) return fail(err, ReadOpError::missing_value("key_ctr"));
    if (auto e = types::KeyRef::load_into(s, a, c, out)) [[unlikely]]
      return fail(err, *e);
    return true;
  }

  // The key of the row n rows on (the same end checks and errors).
  std::expected<types::KeyRef, ReadOpError> try_nth(std::uint64_t n) {
    auto s = str_.nth(n);
    if (!s) return std::unexpected(ReadOpError::missing_value("key_str"));
    auto a = actor_.nth(n);
    if (!a) return std::unexpected(ReadOpError::missing_value("key_actor"));
    auto c = ctr_.nth(n);
    if (!c) return std::unexpected(ReadOpError::missing_value("key_ctr"));
    return types::KeyRef::try_load(*s, *a, *c);
  }

 private:
  [[gnu::cold]] static bool fail(ReadOpError& err, ReadOpError e) {
    err = e;
    return false;
  }
  Reader<StrCursor> str_;
  Reader<ActorCursor> actor_;
  Reader<DeltaCursor> ctr_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
