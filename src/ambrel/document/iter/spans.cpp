// Mark diffs, the span state and the logging of spans.
#include "ambrel/document/iter/spans.hpp"

namespace ambrel::iter::spans {

namespace {

// Removed marks point at this shared null, so the pointers a change list holds stay valid after
// changes() returns.
const value::ScalarValue kNull{value::ScalarValue::Null{}};

bool is_null(const value::ScalarValue& v) noexcept {
  return std::holds_alternative<value::ScalarValue::Null>(v.v);
}

// An empty mark set is treated as no set, so both diff and compare the same way.
MarkSetRef unless_empty(const MarkSetRef& s) {
  return s && !s->is_empty() ? s : nullptr;
}

}  // namespace

MarkDiff MarkDiff::of(const MarkSetRef& old_set, const MarkSetRef& new_set) {
  return MarkDiff(unless_empty(old_set), unless_empty(new_set));
}

// Merges the two name-ordered maps in one pass. A name only in the old set becomes a change to
// null, a name only in the new set becomes a change to its value, and a name in both changes only
// if its values differ. A null value alone in one set gives nothing. For example, old {bold,
// italic} and new {bold, link} give italic to null and link to its value.
std::vector<MarkDiff::Change> MarkDiff::changes() const {
  static const std::map<std::string, value::ScalarValue> kEmpty;
  const auto& olds = old_ ? old_->marks : kEmpty;
  const auto& news = new_ ? new_->marks : kEmpty;
  std::vector<Change> out;
  auto o = olds.begin();
  auto n = news.begin();
  while (o != olds.end() || n != news.end()) {
    if (n == news.end() || (o != olds.end() && o->first < n->first)) {
      if (!is_null(o->second)) out.emplace_back(&o->first, &kNull);
      ++o;
    } else if (o == olds.end() || n->first < o->first) {
      if (!is_null(n->second)) out.emplace_back(&n->first, &n->second);
      ++n;
    } else {
      if (!(o->second == n->second)) out.emplace_back(&n->first, &n->second);
      ++o;
      ++n;
    }
  }
  return out;
}

// The exported set holds every change, nulls for removed marks included; with no changes it is
// nullptr.
MarkSetRef MarkDiff::export_set() const {
  marks::MarkSet set;
  for (const auto& [name, v] : changes()) set.marks.insert_or_assign(*name, *v);
  if (set.is_empty()) return nullptr;
  return std::make_shared<const marks::MarkSet>(std::move(set));
}

// Identical set pointers are equal without comparing; otherwise the change lists must match name
// by name and value by value.
bool operator==(const MarkDiff& a, const MarkDiff& b) {
  if (a.old_ == b.old_ && a.new_ == b.new_) return true;
  const auto ca = a.changes();
  const auto cb = b.changes();
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (*ca[i].first != *cb[i].first || !(*ca[i].second == *cb[i].second)) return false;
  }
  return true;
}

// Text joins the pending span while its kind and marks match; otherwise the pending span is
// flushed first and returned. A new Kept span takes the whole mark diff, an Added span only the
// marks now in force, and a Removed span none.
std::optional<SpanDiff> SpanState::push_str(DiffKind kind, std::string_view text) {
  std::optional<SpanDiff> out;
  if (pending && (pending->kind != kind || !(marks == pending->marks))) out = flush();
  if (!pending) {
    MarkDiff taken;
    if (kind == DiffKind::Kept) {
      taken = marks;
    } else if (kind == DiffKind::Added && marks.new_set()) {
      taken = MarkDiff(nullptr, marks.new_set());
    }
    pending.emplace(Pending{kind, std::move(taken), std::string(), 0});
  }
  pending->text.append(text);
  pending->width += encoding.width(text);
  return out;
}

// A span with zero width yields nothing. Only Kept and Added spans move the index, so a Removed
// span starts where the next one will. For example, Kept "ab" at 0, then Removed "c" at 2, then
// Added "d" at 2.
std::optional<SpanDiff> SpanState::flush() {
  ULNO_ASSERT(!next_diff, "assertion failed: self.next_diff.is_none()");
  std::optional<Pending> p = std::exchange(pending, std::nullopt);
  if (!p || p->width == 0) return std::nullopt;
  SpanDiff span{p->kind, SpanDiff::Text{std::move(p->marks), std::move(p->text), index}};
  if (p->kind != DiffKind::Removed) index += p->width;
  return span;
}

// Kept text is logged only when its marks changed, as a mark over its width; Added text is spliced
// with its exported marks; Removed text deletes its width in `encoding`. An added block is
// inserted as an empty map, and a removed block deletes the width of kObjectReplacement.
void SpanDiff::log(SpanDiff span, ObjId obj, patches::patch_log::PatchLog& log,
                   TextEncoding encoding) {
  if (auto* t = std::get_if<Text>(&span.v)) {
    switch (span.kind) {
      case DiffKind::Kept:
        if (const MarkSetRef m = t->marks.export_set()) {
          log.mark(obj, t->index, encoding.width(t->text), *m);
        }
        return;
      case DiffKind::Added:
        log.splice(obj, t->index, t->text, t->marks.export_set());
        return;
      case DiffKind::Removed:
        log.delete_seq(obj, t->index, encoding.width(t->text));
        return;
    }
    return;
  }
  const auto& b = std::get<Block>(span.v);
  switch (span.kind) {
    case DiffKind::Kept:
      return;
    case DiffKind::Added:
      log.insert_and_maybe_expose(obj, b.index, hydrate::Value(hydrate::Map{}), b.id, false,
                                  b.expose);
      return;
    case DiffKind::Removed:
      log.delete_seq(obj, b.index, encoding.width(kObjectReplacement));
      return;
  }
}

}  // namespace ambrel::iter::spans
