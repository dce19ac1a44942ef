// The stores of a batch's change ops, and reading an op's fields back.
#include "ambrel/operations/op_set2/op/change_op.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "ambrel/values/op_set2/meta.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::op {

namespace {

// The largest offset a 32-bit field holds; the arena's bytes are kept within it so that every
// `value_at`, key offset and key length fits a uint32.
constexpr std::uint64_t kMaxArena = 0xffffffffu;

}  // namespace

// Both amounts are added to the present sizes, so a second call reserves on top of what is already
// used.
void BatchOps::reserve(std::size_t n, std::size_t bytes) {
  ops.reserve(ops.size() + n);
  arena_.reserve(arena_.size() + bytes);
}

std::optional<std::uint32_t> BatchOps::put(std::span<const std::uint8_t> b) {
  const std::size_t at = arena_.size();
  // Written as a subtraction so the check cannot overflow: with `at` at kMaxArena - 2, a 3-byte
  // span is refused and a 2-byte one fits. Earlier puts keep `at` at most kMaxArena, so the
  // subtraction never wraps.
  if (b.size() > kMaxArena - at) return std::nullopt;
  arena_.append(b.data(), b.size());
  return static_cast<std::uint32_t>(at);
}

std::uint32_t BatchOps::object(types::ObjId obj) {
  // Only the last entry is compared, so consecutive ops of one object share an index, while an
  // object that comes back after another gets a new entry.
  if (objects_.empty() || objects_.back() != obj) objects_.push_back(obj);
  return static_cast<std::uint32_t>(objects_.size() - 1);
}

namespace {

// A delete that a run may hold: keyed by an element (not the head), naming
// it as its one predecessor, with nothing else.
bool runs_as_delete(const BatchOps::NewOp& n) noexcept {
  // `elem.counter() != 0` keeps out deletes keyed by the head.
  return n.action == types::Action::Delete && !n.insert && !n.map_key && n.elem.counter() != 0 &&
         n.pred.size() == 1 && n.pred[0] == n.elem && n.value.empty() && n.value_type == 0 &&
         !n.expand && !n.mark_name;
}

}  // namespace

bool BatchOps::lengthen_run(const NewOp& n, std::uint32_t tag) noexcept {
  // The open run must be the last op, so any other op added, truncate, keep_if, begin_source or
  // finish closes it.
  if (open_run_ == kNoRun || open_run_ + 1 != ops.size() || !runs_as_delete(n)) return false;
  ChangeOp& run = ops[open_run_];
  // A run keeps its length in `pred_at`.
  const std::uint64_t len = run.pred_at;
  // The new delete must have the same tag and object (by id), the same actor as the run, the next
  // id (first + len), and an element of the run's actor.
  if (run.order != tag || objects_[run.obj] != n.obj || n.id.actor() != run.id.actor() ||
      n.id.counter() != run.id.counter() + len || n.elem.actor() != run.elem.actor()) {
    return false;
  }
  // Example: a run starting at element 7 with length 1 takes 8 (up) or 6 (down); at length 2 going
  // down it takes only 5.
  const std::uint64_t first = run.elem.counter();
  const bool up = n.elem.counter() == first + len;
  // `first > len` keeps the unsigned subtraction from wrapping below element 1.
  const bool down = first > len && n.elem.counter() == first - len;
  // At length 1 either direction is open; after that, only the one already chosen.
  if (!(up && (len == 1 || run.pred_count == ChangeOp::kRunUp)) &&
      !(down && (len == 1 || run.pred_count == ChangeOp::kRunDown))) {
    return false;
  }
  run.pred_count = up ? ChangeOp::kRunUp : ChangeOp::kRunDown;
  run.pred_at += 1;
  return true;
}

// Tries to lengthen the open run first; otherwise builds a packed op, copying keys, values and
// predecessors into the shared stores.
bool BatchOps::add(const NewOp& n, std::uint32_t tag) {
  if (lengthen_run(n, tag)) return true;
  ChangeOp op;
  op.id = n.id;
  op.order = tag;
  op.obj = object(n.obj);
  op.action = n.action;
  op.value_type = n.value_type;
  if (n.insert) op.set(ChangeOp::kInsert);
  if (n.expand) op.set(ChangeOp::kExpand);
  const auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // A key repeated from the op before (a run of one key) is kept once.
  const auto put_text =
      [&](std::string_view s, std::pair<std::uint32_t, std::uint32_t>& last,
          bool& has_last) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    // A key equal to the one copied last reuses its offset and length, so a run of ops on one key
    // stores its bytes once.
    if (has_last && text(last.first, last.second) == s) return last;
    const auto at = put(bytes(s));
    if (!at) return std::nullopt;
    last = {*at, static_cast<std::uint32_t>(s.size())};
    has_last = true;
    return last;
  };
  if (n.map_key) {
    const auto k = put_text(*n.map_key, last_key_, has_last_key_);
    if (!k) return false;
    op.elem = types::OpId(k->first, k->second);
    op.set(ChangeOp::kMapKey);
  } else {
    op.elem = n.elem;
  }
  if (n.value.size() > kMaxArena) return false;
  const auto at = put(n.value);
  if (!at) return false;
  op.value_at = *at;
  op.value_len = static_cast<std::uint32_t>(n.value.size());
  // The name is shared through name_cache_ and stored with the op id; finish sorts these pairs so
  // they can be searched.
  if (n.mark_name) {
    names_.emplace_back(n.id, name_cache_.get(*n.mark_name));
    op.set(ChangeOp::kMarkName);
  }
  // Any op added here closes the previous run, and a run-shaped delete then opens a new one at its
  // own index.
  open_run_ = kNoRun;
  if (runs_as_delete(n)) {
    // A run of one, its predecessor its element.
    op.pred_count = ChangeOp::kRunUp;
    op.pred_at = 1;
    open_run_ = ops.size();
  } else if (!n.pred.empty()) {
    op.pred_at = static_cast<std::uint32_t>(preds_.size());
    // At 255 or more predecessors, the count is split into two 32-bit halves and stored as an OpId
    // (counter low, actor high) ahead of the list. pred() rebuilds it, so 300 preds are stored as
    // (300, 0) followed by the 300 ids.
    if (n.pred.size() >= ChangeOp::kManyPreds) {
      op.pred_count = ChangeOp::kManyPreds;
      const std::uint64_t count = n.pred.size();
      preds_.emplace_back(static_cast<std::uint32_t>(count),
                          static_cast<std::uint32_t>(count >> 32));
    } else {
      op.pred_count = static_cast<std::uint8_t>(n.pred.size());
    }
    preds_.insert(preds_.end(), n.pred.begin(), n.pred.end());
  }
  ops.push_back(op);
  return true;
}

void BatchOps::renumber_actors(std::span<const std::uint32_t> map) {
  // Map-key elems hold arena offsets, not ids, and counter-0 elems are the head, so neither goes
  // through `re`.
  const auto re = [map](types::OpId id) { return types::OpId(id.counter(), map[id.actor()]); };
  for (ChangeOp& op : ops) {
    op.id = re(op.id);
    if (op.seq_key() && op.elem.counter() != 0) op.elem = re(op.elem);
  }
  for (types::ObjId& obj : objects_) {
    // The root has no id to renumber.
    if (!obj.is_root()) obj.id = re(obj.id);
  }
  for (auto& name : names_) name.first = re(name.first);
  // Counts stored ahead of a long list are no ids: the lists are walked
  // op by op.
  std::vector<std::uint8_t> done(preds_.size(), 0);
  for (const ChangeOp& op : ops) {
    // Runs keep their one predecessor in `elem`, which is already renumbered above. `done`
    // renumbers each list start at most once.
    if (op.pred_count == 0 || op.run() || done[op.pred_at] != 0) continue;
    done[op.pred_at] = 1;
    const std::span<const types::OpId> list = pred(op);
    // Turns pred()'s read-only span into a writable pointer at the same place; for a long list
    // this is past the count entry, so the count is never renumbered.
    auto* at = preds_.data() + (list.data() - preds_.data());
    for (std::size_t i = 0; i < list.size(); ++i) at[i] = re(at[i]);
  }
}

std::span<const types::OpId> BatchOps::pred(const ChangeOp& op) const noexcept {
  if (op.pred_count == 0) return {};
  // A run's predecessor is its first element, held in its own `elem`.
  if (op.run()) return {&op.elem, 1};
  const types::OpId* at = preds_.data() + op.pred_at;
  if (op.pred_count != ChangeOp::kManyPreds) return {at, op.pred_count};
  const std::uint64_t count = std::uint64_t{at->counter()} | std::uint64_t{at->actor()} << 32;
  return {at + 1, static_cast<std::size_t>(count)};
}

// The first pass counts to size the buffers. The second emits one (pred, entry) pair per listed
// predecessor and one DeleteRun per run. The third flags ops that receive successors.
void BatchOps::finish() {
  // Every (pred, successor) pair of the ops other than runs, in the ops'
  // order, and the runs by the elements they delete.
  std::size_t n = 0;
  std::size_t runs = 0;
  for (const ChangeOp& op : ops) {
    if (op.run()) {
      ++runs;
    } else {
      n += pred(op).size();
    }
  }
  std::vector<types::OpId> keys;
  std::vector<SuccEntry> entries;
  std::vector<DeleteRun> by_element;
  keys.reserve(n);
  entries.reserve(n);
  by_element.reserve(runs);
  for (const ChangeOp& op : ops) {
    if (op.run()) {
      const std::uint32_t len = op.pred_at;
      const bool down = op.pred_count == ChangeOp::kRunDown;
      // Going down, the last delete is of the lowest element.
      const std::uint32_t lo = down ? op.elem.counter() - (len - 1) : op.elem.counter();
      const types::OpId succ(down ? op.id.counter() + (len - 1) : op.id.counter(), op.id.actor());
      by_element.push_back(DeleteRun{op.elem.actor(), lo, len, succ, op.obj, down});
      continue;
    }
    std::optional<std::int64_t> inc;
    // Only an Increment carries an amount; a Uint value is cast into the signed field.
    if (op.action == types::Action::Increment) {
      const types::ScalarValue v = value(op);
      if (const auto* i = std::get_if<types::ScalarValue::Int>(&v.v)) inc = i->v;
      if (const auto* u = std::get_if<types::ScalarValue::Uint>(&v.v))
        inc = static_cast<std::int64_t>(u->v);
    }
    for (const types::OpId p : pred(op)) {
      keys.push_back(p);
      entries.push_back(SuccEntry{op.id, inc});
    }
  }
  // build sorts stably, so each predecessor's successors stay in the order the ops gave them.
  succ_.build(std::move(keys), std::move(entries), std::move(by_element));
  std::uint64_t inside = 0;
  for (ChangeOp& op : ops) {
    // This counts listed entries plus covering runs; successors landing on batch ops are
    // subtracted from the total to get those going outside.
    const std::size_t given = succ_.of(op.id).size();
    if (given == 0) continue;
    op.set(ChangeOp::kHasSucc);
    inside += given;
  }
  succ_outside_ = succ_.entries() - inside;
  // shared_mark_name binary-searches by op id, so names are usable only after this sort.
  std::ranges::sort(names_, {}, [](const auto& e) { return e.first; });
  open_run_ = kNoRun;
}

types::KeyRef BatchOps::key(const ChangeOp& op) const {
  if (op.has(ChangeOp::kMapKey))
    return types::KeyRef{types::KeyRef::Map{types::CowStr::borrowed(map_key(op))}};
  return types::KeyRef{types::KeyRef::Seq{types::ElemId{op.elem}}};
}

types::ScalarValue BatchOps::value(const ChangeOp& op) const {
  // The metadata packs the length above a 4-bit type code: a 5-byte value with code 6 gives 5 << 4
  // | 6 = 86.
  auto v = types::ScalarValue::from_raw(
      meta::ValueMeta(std::uint64_t{op.value_len} << 4 | op.value_type), raw_value(op));
  ULNO_ASSERT(v.has_value(), "a change op's value decodes");
  return std::move(*v);
}

const ambrel::types::MarkName* BatchOps::shared_mark_name(const ChangeOp& op) const {
  if (!op.has(ChangeOp::kMarkName)) return nullptr;
  // Relies on the sort done by finish.
  const auto it =
      std::ranges::lower_bound(names_, op.id, {}, [](const auto& e) { return e.first; });
  ULNO_ASSERT(it != names_.end() && it->first == op.id, "a named mark's name is indexed");
  return &it->second;
}

std::optional<std::string_view> BatchOps::mark_name(const ChangeOp& op) const {
  const ambrel::types::MarkName* name = shared_mark_name(op);
  if (name == nullptr) return std::nullopt;
  return name->view();
}

std::optional<ambrel::types::MarkData> BatchOps::mark_data(const ChangeOp& op) const {
  const ambrel::types::MarkName* name = shared_mark_name(op);
  if (name == nullptr) return std::nullopt;
  return ambrel::types::MarkData{*name, value(op).to_owned()};
}

hydrate::Value BatchOps::hydrate_value(const ChangeOp& op,
                                       ambrel::types::TextEncoding encoding) const {
  // A make op yields an empty container of its type; besides those, only Set has a value.
  if (const auto t = types::made_type(op.action)) return hydrate::Value::make(*t, encoding);
  if (op.action != types::Action::Set)
    ulno::base::invariant_failure("cant convert op into a value");
  return hydrate::Value::make(value(op));
}

void BatchOps::copy_succ(const ChangeOp& op, std::vector<SuccEntry>& out) const {
  // Empty unless finish flagged the op with kHasSucc.
  const SuccRange given = succ(op);
  out.insert(out.end(), given.begin(), given.end());
}

// `succ` is left empty: the range's entries are built when read, so the caller copies them with
// copy_succ.
ChangeOpView BatchOps::view(const ChangeOp& op) const {
  const ambrel::types::MarkName* name = shared_mark_name(op);
  return ChangeOpView{.id = op.id,
                      .obj = obj(op),
                      .key = key(op),
                      .insert = op.insert(),
                      .action = op.action,
                      .value = value(op),
                      .expand = op.expand(),
                      .mark_name = name != nullptr ? std::optional(*name) : std::nullopt,
                      .succ = {},
                      .shadowed = op.shadowed()};
}

}  // namespace ambrel::op_set2::op
