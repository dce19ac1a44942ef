// Operation sets of test documents: a document described for the document
// chunk writer, written, parsed and loaded whole (columns, load walk,
// indexes). Failures come back as their text, a chunk that does not parse
// prefixed "parse: ". checks/must_load.hpp has the load that a GoogleTest
// test expects to succeed.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ambrel/operations/op_set2/op_set/load.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "support/document_chunk.hpp"

namespace ulno_test {

inline std::expected<ambrel::op_set2::op_set::OpSet, std::string> load_chunk(
    const ChunkBytes& bytes,
    ambrel::types::TextEncoding encoding = ambrel::types::TextEncoding::UnicodeCodePoint) {
  using namespace ambrel::storage;
  auto h = chunk::Header::parse(parse::Input(bytes));
  if (!h) return std::unexpected("parse: header");
  h->value.hash = chunk::hash_stored(bytes, h->value);
  auto d = document::Document::parse(h->value, h->rest);
  if (!d) return std::unexpected("parse: " + d.error().debug());
  auto set = ambrel::op_set2::op_set::load_indexed(d->value, encoding);
  if (!set) return std::unexpected(set.error().message());
  return std::move(*set);
}

inline std::expected<ambrel::op_set2::op_set::OpSet, std::string> load_doc(
    const doc::Document& d,
    ambrel::types::TextEncoding encoding = ambrel::types::TextEncoding::UnicodeCodePoint) {
  return load_chunk(doc::document_chunk(d), encoding);
}

using doc::str;

// The cells of a column, in order: "-" for a null, else the value (actor
// indexes and flags as numbers, text as it is, actions by name).
template <class C>
std::vector<std::string> cell_strings(const tressel::columndata::ColumnData<C>& col) {
  std::vector<std::string> out;
  auto it = col.iter();
  while (auto item = it.next()) {
    using T = typename C::Value;
    if (!*item) {
      out.push_back("-");
    } else if constexpr (std::is_same_v<T, ambrel::op_set2::types::ActorIdx>) {
      out.push_back(std::to_string((*item)->v));
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      out.push_back(std::string(**item));
    } else if constexpr (std::is_same_v<T, ambrel::op_set2::types::Action>) {
      out.push_back(std::string(ambrel::op_set2::types::debug_name(**item)));
    } else if constexpr (requires { (*item)->debug(); }) {
      out.push_back((*item)->debug());
    } else {
      out.push_back(std::to_string(**item));
    }
  }
  return out;
}

}  // namespace ulno_test
