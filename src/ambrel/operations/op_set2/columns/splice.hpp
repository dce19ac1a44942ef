// Inserting new operations as rows: every op of a run except a Delete (a
// delete exists only as the successor entries it adds) becomes one row at
// the given position, in order, with one splice per column. The cells of a
// new row:
//
//   id_actor, id_counter      the op id's actor and counter
//   obj_actor, obj_ctr        the object id's; both null for the root
//   key_actor, key_ctr        a sequence element's actor (null for the head)
//                             and counter (0 for the head); null for map keys
//   key_str                   the map key; null for sequence keys
//   insert, action, expand    the op's
//   mark_name                 a mark begin's name, else null
//   value_meta, value         ValueMeta::from(value) and as_raw(value)
//   succ_count                the number of the op's successors
//   succ_actor, succ_ctr      each successor's actor and counter, in order
// and the index cells:
//   visible    not an Increment, and every successor carries an increment
//   top        visible, unless the op says it is shadowed at its key
//   text_width the width in the text encoding when visible (a Mark 0, a
//              string its width, anything else U+FFFC's), else null
//   inc        each successor's increment amount, or null
//   marks      Start (with the mark's data, its name shared when the op
//              shares it) or End for marks, else null; unless left to the
//              caller (MarkCells::kLeave)
// The value bytes go in at the summed lengths of the values before the
// position, and the successor entries at the summed counts before it (the
// two splices give both back).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ambrel/values/mark_name.hpp"
#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/op_set2/types.hpp"

namespace ambrel::op_set2::columns {

namespace splice_detail {

// An op, or a pointer or reference to one.
template <class X>
const auto& op_of(const X& x) {
  if constexpr (std::is_pointer_v<X>) {
    return *x;
  } else if constexpr (requires { x.get(); }) {
    return x.get();
  } else {
    return x;
  }
}

// A mark name held as text of any kind.
template <class N>
std::optional<std::string_view> name_of(const std::optional<N>& n) {
  if (!n) return std::nullopt;
  if constexpr (requires { n->view(); }) {
    return n->view();
  } else {
    return std::string_view(*n);
  }
}

// A mark name as the mark index keeps it: shared when the op shares it,
// else a name of its own.
template <class N>
ambrel::types::MarkName mark_name_of(const N& n) {
  if constexpr (std::is_same_v<N, ambrel::types::MarkName>) {
    return n;
  } else if constexpr (requires { n.view(); }) {
    return ambrel::types::MarkName(n.view());
  } else {
    return ambrel::types::MarkName(std::string_view(n));
  }
}

}  // namespace splice_detail

// What a new row is made from: an op with an id, object, key, insert flag,
// action, value, expand flag, optional mark name and its successors (each
// with an `id` and an optional increment amount `inc`); `shadowed`, when
// the op has one, keeps a visible op from the top of its key.
template <class O>
concept SpliceOp = requires(const O& o) {
  { o.id } -> std::convertible_to<types::OpId>;
  { o.obj } -> std::convertible_to<types::ObjId>;
  { o.key } -> std::convertible_to<const types::KeyRef&>;
  { o.insert } -> std::convertible_to<bool>;
  { o.action } -> std::convertible_to<types::Action>;
  { o.value } -> std::convertible_to<const types::ScalarValue&>;
  { o.expand } -> std::convertible_to<bool>;
  splice_detail::name_of(o.mark_name);
  { std::ranges::begin(o.succ)->id } -> std::convertible_to<types::OpId>;
  { std::ranges::begin(o.succ)->inc } -> std::convertible_to<std::optional<std::int64_t>>;
};

template <class X>
std::size_t Columns::splice(std::uint64_t pos, std::span<const X> ops,
                            ambrel::types::TextEncoding encoding, MarkCells marks) {
  Columns& cols = *this;
  using types::Action;
  using types::ActorIdx;
  using types::KeyRef;
  using Op = std::remove_cvref_t<decltype(splice_detail::op_of(std::declval<const X&>()))>;
  static_assert(SpliceOp<Op>, "the ops to splice need the fields of a new row");
  std::vector<const Op*> rows;
  for (const X& x : ops) {
    const Op& o = splice_detail::op_of(x);
    if (o.action != Action::Delete) rows.push_back(&o);
  }
  if (rows.empty()) return 0;
  const auto cells = [&rows](auto f) { return rows | std::views::transform(f); };
  const auto seq = [](const Op* o) { return std::get_if<KeyRef::Seq>(&o->key.v); };
  const auto visible = [](const Op* o) {
    if (o->action == Action::Increment) return false;
    for (const auto& s : o->succ) {
      if (!std::optional<std::int64_t>(s.inc)) return false;
    }
    return true;
  };

  cols.id_actor.splice(
      pos, 0, cells([](const Op* o) { return std::optional<ActorIdx>(ActorIdx{o->id.actor()}); }));
  cols.id_counter.splice(
      pos, 0, cells([](const Op* o) { return std::optional<std::int64_t>(o->id.counter()); }));
  cols.obj_actor.splice(pos, 0, cells([](const Op* o) {
                          return o->obj.is_root()
                                     ? std::nullopt
                                     : std::optional<ActorIdx>(ActorIdx{o->obj.id.actor()});
                        }));
  cols.obj_ctr.splice(pos, 0, cells([](const Op* o) {
                        return o->obj.is_root() ? std::nullopt
                                                : std::optional<std::uint64_t>(o->obj.id.counter());
                      }));
  cols.key_actor.splice(pos, 0, cells([&seq](const Op* o) {
                          const auto* s = seq(o);
                          if (s == nullptr || s->elem.is_head()) return std::optional<ActorIdx>();
                          return std::optional<ActorIdx>(ActorIdx{s->elem.id.actor()});
                        }));
  cols.key_ctr.splice(pos, 0, cells([&seq](const Op* o) {
                        const auto* s = seq(o);
                        if (s == nullptr) return std::optional<std::int64_t>();
                        return std::optional<std::int64_t>(s->elem.id.counter());
                      }));
  cols.key_str.splice(pos, 0, cells([](const Op* o) {
                        const auto* m = std::get_if<KeyRef::Map>(&o->key.v);
                        return m != nullptr ? std::optional<std::string_view>(m->key.view())
                                            : std::nullopt;
                      }));
  cols.insert.splice(pos, 0, cells([](const Op* o) { return std::optional<bool>(o->insert); }));
  cols.action.splice(pos, 0, cells([](const Op* o) { return std::optional<Action>(o->action); }));
  cols.expand.splice(pos, 0, cells([](const Op* o) { return std::optional<bool>(o->expand); }));
  cols.mark_name.splice(pos, 0,
                        cells([](const Op* o) { return splice_detail::name_of(o->mark_name); }));

  const std::uint64_t value_at = cols.value_meta.splice(
      pos, 0, cells([](const Op* o) {
        return std::optional<meta::ValueMeta>(meta::ValueMeta::from(o->value));
      }));
  std::vector<std::optional<types::CowBytes>> raws;
  raws.reserve(rows.size());
  for (const Op* o : rows) raws.push_back(o->value.as_raw());
  cols.value.splice(value_at, 0, raws | std::views::filter([](const auto& r) {
                                   return r.has_value();
                                 }) | std::views::transform([](const auto& r) {
                                   return std::optional<tressel::raw::ByteString>(
                                       tressel::raw::ByteString{r->view()});
                                 }));

  const std::uint64_t succ_at =
      cols.succ_count.splice(pos, 0, cells([](const Op* o) {
                               return std::optional<std::uint64_t>(
                                   static_cast<std::uint64_t>(std::ranges::distance(o->succ)));
                             }));
  struct Entry {
    types::OpId id;
    std::optional<std::int64_t> inc;
  };
  std::vector<Entry> entries;
  for (const Op* o : rows) {
    for (const auto& s : o->succ) entries.push_back(Entry{s.id, s.inc});
  }
  if (!entries.empty()) {
    cols.succ_actor.splice(succ_at, 0, entries | std::views::transform([](const Entry& e) {
                                         return std::optional<ActorIdx>(ActorIdx{e.id.actor()});
                                       }));
    cols.succ_ctr.splice(succ_at, 0, entries | std::views::transform([](const Entry& e) {
                                       return std::optional<std::int64_t>(e.id.counter());
                                     }));
    cols.indexes.inc.splice(succ_at, 0,
                            entries | std::views::transform([](const Entry& e) { return e.inc; }));
  }

  const std::uint64_t object_width = encoding.width("\xEF\xBF\xBC");
  cols.indexes.text_width.splice(
      pos, 0, cells([&](const Op* o) {
        if (!visible(o)) return std::optional<std::uint64_t>();
        if (o->action == Action::Mark) return std::optional<std::uint64_t>(0);
        if (const auto* s = std::get_if<types::ScalarValue::Str>(&o->value.v))
          return std::optional<std::uint64_t>(encoding.width(s->v.view()));
        return std::optional<std::uint64_t>(object_width);
      }));
  cols.indexes.visible.splice(pos, 0,
                              cells([&](const Op* o) { return std::optional<bool>(visible(o)); }));
  cols.indexes.top.splice(pos, 0, cells([&](const Op* o) {
                            bool shadowed = false;
                            if constexpr (requires { o->shadowed; }) shadowed = o->shadowed;
                            return std::optional<bool>(visible(o) && !shadowed);
                          }));
  if (marks == MarkCells::kLeave) return rows.size();
  using op_set::mark_index::MarkIndexBuilder;
  cols.indexes.marks.splice(
      pos, cells([](const Op* o) -> std::optional<MarkIndexBuilder> {
        if (o->action != Action::Mark) return std::nullopt;
        if (!o->mark_name) return MarkIndexBuilder::end_of(o->id);
        return MarkIndexBuilder::start(
            o->id, ambrel::types::MarkData{splice_detail::mark_name_of(*o->mark_name),
                                           o->value.to_owned()});
      }));
  return rows.size();
}

}  // namespace ambrel::op_set2::columns
