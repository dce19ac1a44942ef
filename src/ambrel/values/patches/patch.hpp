// The published form of a change to a document's visible state: a patch
// names the object, its path from the root and one action. The engine
// records changes as patch log events (patch_log.hpp); these types are the
// form a consumer builds from them.
//
// Debug forms, each action by its variant name with named fields:
//   PutMap { key: "a", value: (Scalar(Int(1)), Id(2, ActorID("01"), 0)), conflict: false }
//   Insert { index: 0, values: SequenceTree((Scalar(Int(1)), Root, false), ) }
//   SpliceText { index: 0, value: CodePoint(..), marks: None }
//   Increment { prop: Map("n"), value: 2 }    Conflict { prop: Seq(0) }
//   DeleteMap { key: "a" }    DeleteSeq { index: 0, length: 2 }
//   Mark { marks: [Mark { .. }] }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/exid.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/sequence_tree.hpp"
#include "ambrel/values/text_value.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::patches::patch {

// A value with the id of the operation that set it. Debug: (value, id).
struct TaggedValue {
  value::Value value;
  exid::ExId id;
  std::string debug() const;
  friend bool operator==(const TaggedValue&, const TaggedValue&) = default;
};

// One inserted value with its conflict flag. Debug: (value, id, conflict).
struct InsertedValue {
  value::Value value;
  exid::ExId id;
  bool conflict = false;
  std::string debug() const;
  friend bool operator==(const InsertedValue&, const InsertedValue&) = default;
};

struct PatchAction {
  struct PutMap {
    std::string key;
    TaggedValue value;
    bool conflict = false;
    friend bool operator==(const PutMap&, const PutMap&) = default;
  };
  struct PutSeq {
    std::size_t index = 0;
    TaggedValue value;
    bool conflict = false;
    friend bool operator==(const PutSeq&, const PutSeq&) = default;
  };
  struct Insert {
    std::size_t index = 0;
    sequence_tree::SequenceTree<InsertedValue> values;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct SpliceText {
    std::size_t index = 0;
    text_value::ConcreteTextValue value;
    marks::MarkSetRef marks;  // null: none
    // Marks compare by content, not by handle.
    friend bool operator==(const SpliceText& a, const SpliceText& b);
  };
  struct Increment {
    types::Prop prop;
    std::int64_t value = 0;
    friend bool operator==(const Increment&, const Increment&) = default;
  };
  struct Conflict {
    types::Prop prop;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct DeleteMap {
    std::string key;
    friend bool operator==(const DeleteMap&, const DeleteMap&) = default;
  };
  struct DeleteSeq {
    std::size_t index = 0;
    std::size_t length = 0;
    friend bool operator==(const DeleteSeq&, const DeleteSeq&) = default;
  };
  struct Mark {
    std::vector<marks::Mark> marks;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  std::variant<PutMap, PutSeq, Insert, SpliceText, Increment, Conflict, DeleteMap, DeleteSeq, Mark>
      v;

  std::string debug() const;
  friend bool operator==(const PatchAction&, const PatchAction&) = default;
};

struct Patch {
  exid::ExId obj;
  std::vector<std::pair<exid::ExId, types::Prop>> path;  // from the root
  PatchAction action;
  friend bool operator==(const Patch&, const Patch&) = default;
};

}  // namespace ambrel::patches::patch
