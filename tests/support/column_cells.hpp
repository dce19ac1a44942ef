// The cells of the columns that the test writers build (support/
// document_chunk.hpp, support/history_writer.hpp), one optional value per
// row, and their encoding with the column encoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/op_set2/meta.hpp"
#include "support/document_chunk.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"

namespace ulno_test::cells {

using ambrel::op_set2::meta::ValueMeta;
using ambrel::op_set2::types::ActorIdx;
using doc::Action;

using ActorCol = tressel::rle::RleCursor<ActorIdx, 64>;
using UintCol = tressel::rle::UintCursor;
using StrCol = tressel::rle::StrCursor;
using DeltaCol = tressel::delta::DeltaCursor;
using BoolCol = tressel::boolean::BooleanCursor;
using ActionCol = tressel::rle::RleCursor<Action, 64>;
using MetaCol = tressel::rle::RleCursor<ValueMeta, 64>;

template <class T>
using Cells = std::vector<std::optional<T>>;

// Appends the column of `cells` with encoder C when it holds anything.
template <class C, class T>
void add(std::vector<doc::Column>& out, std::uint32_t word, const Cells<T>& cells) {
  ChunkBytes bytes;
  C::encode_unless_empty(bytes, cells);
  if (!bytes.empty()) out.push_back(doc::Column{word, std::move(bytes)});
}

// The three key cells of an op: the element's actor (null for the head and
// map keys), its counter (0 for the head, null for map keys) and the map key
// (null for elements). `actor` maps an actor index to the one to store.
struct KeyCells {
  std::optional<ActorIdx> actor;
  std::optional<std::int64_t> counter;
  std::optional<std::string_view> str;
};

template <class F>
KeyCells key_cells(const doc::Key& key, F&& actor) {
  if (const auto* k = std::get_if<std::string>(&key.v)) return {std::nullopt, std::nullopt, *k};
  if (const auto* e = std::get_if<doc::Id>(&key.v)) {
    return {actor(e->actor), static_cast<std::int64_t>(e->counter), std::nullopt};
  }
  return {std::nullopt, 0, std::nullopt};
}

}  // namespace ulno_test::cells
