// Random history generator for tests.
#include "support/random_history.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ambrel/values/op_set2/types.hpp"
#include "support/reference_model.hpp"

namespace ulno_test::random_history {

namespace {

using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using history::Scalar;

using doc::str;

// Builds one history with every choice drawn from a single mt19937_64 seeded from the options, so
// the same Options always give the same history.
class Gen {
 public:
  Gen(const Options& o) : o_(o), rng_(o.seed) {}

  History run() {
    for (std::size_t a = 0; a < o_.actors; ++a) {
      // 16 bytes each; actor k sorts before actor k - 1.
      h_.actors.push_back(ChunkBytes(16, static_cast<std::uint8_t>(0xf0 - 0x10 * a)));
    }
    // Change 0 by actor 0 creates the text and the meta map at root keys; every actor starts out
    // knowing it, so all later changes build on it.
    Change first{.actor = 0, .seq = 1, .start_op = 1, .time = 1000, .message = "start"};
    first.ops.push_back(Op{.key = Key::map("text"), .action = Action::MakeText});
    first.ops.push_back(Op{.key = Key::map("meta"), .action = Action::MakeMap});
    h_.changes.push_back(std::move(first));
    // seqs_ holds the last sequence number used per actor; actor 0 has already used 1.
    known_.assign(o_.actors, std::vector<bool>{true});
    seqs_.assign(o_.actors, 0);
    seqs_[0] = 1;
    for (std::size_t i = 0; i < o_.changes; ++i) step();
    return h_;
  }

 private:
  // A zero bound returns 0 instead of dividing by zero, so below(0) is a no-op draw; chance(3) is
  // true when the draw is 0, about one time in three.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(std::uint64_t in) { return below(in) == 0; }

  // The changes in `known` that no other change in it depends on.
  std::vector<std::size_t> heads(const std::vector<bool>& known) const {
    // A change is a head when it is known and no known change lists it in deps.
    std::vector<bool> depended(known.size(), false);
    for (std::size_t c = 0; c < known.size(); ++c) {
      if (!known[c]) continue;
      for (std::size_t d : h_.changes[c].deps) depended[d] = true;
    }
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < known.size(); ++c) {
      if (known[c] && !depended[c]) out.push_back(c);
    }
    return out;
  }

  void step() {
    const auto a = static_cast<std::uint32_t>(below(o_.actors));
    std::vector<bool>& known = known_[a];
    // Changes made since this actor's last turn are added as unknown.
    known.resize(h_.changes.size(), false);
    // One time in three the author also takes in everything another randomly chosen actor knows
    // (possibly itself), like a sync; other is never longer than known after the resize.
    if (o_.actors > 1 && chance(3)) {
      const std::vector<bool>& other = known_[below(o_.actors)];
      for (std::size_t c = 0; c < other.size(); ++c) known[c] = known[c] || other[c];
    }
    // The new change's ops start one past the highest counter in any known change; a known change
    // with start_op 5 and 3 ops ends at 7, so this one starts at 8.
    std::uint64_t max_op = 0;
    for (std::size_t c = 0; c < known.size(); ++c) {
      if (known[c])
        max_op = std::max(max_op, h_.changes[c].start_op + h_.changes[c].ops.size() - 1);
    }
    Change ch{.actor = a,
              .seq = ++seqs_[a],
              .start_op = max_op + 1,
              .time = 1000 + static_cast<std::int64_t>(h_.changes.size()) * 7,
              .deps = heads(known)};
    if (chance(4)) ch.message = "edit " + std::to_string(h_.changes.size());
    if (chance(5)) ch.extra = ChunkBytes{0xe0, static_cast<std::uint8_t>(below(256))};
    h_.changes.push_back(std::move(ch));
    // The author knows its own change at once, and the index stays aligned with h_.changes.
    known.push_back(true);
    // One to max_steps edits; with max_steps 0, below returns 0 and exactly one edit is made.
    const std::size_t steps = 1 + below(o_.max_steps);
    for (std::size_t s = 0; s < steps; ++s) edit(a);
  }

  // Adds one edit to the last change, seen from what its author knows.
  void edit(std::uint32_t a) {
    // The view includes the current change, since the author's known_ entry for it is already
    // true, so later edits in the same change see earlier ones.
    const model::State view(h_, known_[a]);
    Change& ch = h_.changes.back();
    // Op counters run consecutively from start_op: the next id is start_op plus the number of ops
    // so far.
    const auto next_id = [&ch] { return Id{ch.start_op + ch.ops.size(), ch.actor}; };
    const std::vector<Id> shown = view.visible_elements(kText);
    // Without cuts the draws are those of the histories made before them.
    const std::uint64_t kinds = o_.marks ? 8 : 7;
    // With cuts on, the two extra values above kinds select a cut instead of a regular edit.
    const std::uint64_t kind = below(kinds + (o_.cuts ? 2 : 0));
    if (kind >= kinds) {
      cut(view, shown);
      return;
    }
    switch (kind) {
      case 0:
      case 1: {  // typing
        // at ranges over 0..shown.size(): 0 inserts at the head, any other value inserts after
        // shown[at - 1].
        const std::uint64_t at = below(shown.size() + 1);
        Key after = at == 0 ? Key::head() : Key::elem(shown[at - 1]);
        const std::size_t n = 1 + below(3);
        for (std::size_t k = 0; k < n; ++k) {
          const Id id = next_id();
          ch.ops.push_back(Op{.obj = kText,
                              .key = after,
                              .insert = true,
                              .value = str(std::string(1, static_cast<char>('a' + below(26))))});
          // Each further character is chained after the previous one, so the 1 to 3 characters
          // read in typing order.
          after = Key::elem(id);
        }
        break;
      }
      case 2:    // deleting
      case 3: {  // overwriting
        // With nothing shown the edit is skipped, and the change can end up with no ops at all.
        if (shown.empty()) return;
        const Id elem = shown[below(shown.size())];
        // Cases 2 and 3 behave alike: a coin picks delete or overwrite with "X", and pred lists
        // every op currently visible at that element.
        const bool del = below(2) == 0;
        ch.ops.push_back(Op{.obj = kText,
                            .key = Key::elem(elem),
                            .action = del ? Action::Delete : Action::Set,
                            .value = del ? Scalar{} : str("X"),
                            .pred = view.at_elem(kText, elem)});
        break;
      }
      case 4:
        ch.ops.push_back(Op{.key = Key::map("title"),
                            .value = str("title " + std::to_string(below(100))),
                            .pred = view.at_key(std::nullopt, "title")});
        break;
      case 5: {
        const std::string key = below(2) == 0 ? "x" : "y";
        // One time in three the value is true, otherwise an Int from 0 to 49; one time in five it
        // is then replaced by a default-constructed Scalar.
        Scalar v = below(3) == 0 ? Scalar{Scalar::Boolean{true}}
                                 : Scalar{Scalar::Int{static_cast<std::int64_t>(below(50))}};
        if (below(5) == 0) v = Scalar{};
        ch.ops.push_back(
            Op{.obj = kMeta, .key = Key::map(key), .value = v, .pred = view.at_key(kMeta, key)});
        break;
      }
      case 6: {
        const auto found = view.get(std::nullopt, "count");
        // An increment (delta -3 to 5) happens only when "count" currently holds a counter, and
        // then three times in four; otherwise "count" is set to a new counter from 0 to 9, over
        // whatever is there.
        if (found && std::holds_alternative<Scalar::Counter>(found->value.v) && below(4) != 0) {
          ch.ops.push_back(Op{.key = Key::map("count"),
                              .action = Action::Increment,
                              .value = Scalar{Scalar::Int{static_cast<std::int64_t>(below(9)) - 3}},
                              .pred = {found->id}});
        } else {
          ch.ops.push_back(
              Op{.key = Key::map("count"),
                 .value = Scalar{Scalar::Counter{static_cast<std::int64_t>(below(10))}},
                 .pred = view.at_key(std::nullopt, "count")});
        }
        break;
      }
      default: {  // a mark from one shown element to a later one
        if (shown.size() < 2) return;
        // i lies in 0..size-2 and j in i+1..size-1; with 5 shown, i = 1 lets j be 2, 3 or 4. Only
        // the start mark carries the name and value; both ends share expand.
        const std::uint64_t i = below(shown.size() - 1);
        const std::uint64_t j = i + 1 + below(shown.size() - 1 - i);
        const bool expand = below(2) == 0;
        ch.ops.push_back(Op{.obj = kText,
                            .key = Key::elem(shown[i]),
                            .insert = true,
                            .action = Action::Mark,
                            .value = Scalar{Scalar::Boolean{true}},
                            .mark_name = "bold",
                            .expand = expand});
        ch.ops.push_back(Op{.obj = kText,
                            .key = Key::elem(shown[j]),
                            .insert = true,
                            .action = Action::Mark,
                            .expand = expand});
        break;
      }
    }
  }

  // Deletes 2 to 7 shown characters in a row (as many as there are),
  // front to back or back to front, each over what shows there.
  void cut(const model::State& view, const std::vector<Id>& shown) {
    if (shown.size() < 2) return;
    // n is clamped to the shown count: with 4 shown and a draw of 6, n = min(8, 4) = 4 and from
    // can only be 0.
    const std::uint64_t n = std::min<std::uint64_t>(2 + below(6), shown.size());
    const std::uint64_t from = below(shown.size() - n + 1);
    const bool backwards = below(2) == 0;
    // The view reads the change's ops in place: all are made before any
    // is added.
    std::vector<Op> ops;
    for (std::uint64_t k = 0; k < n; ++k) {
      // Backwards walks the same span from its last element to its first.
      const Id elem = shown[from + (backwards ? n - 1 - k : k)];
      ops.push_back(Op{.obj = kText,
                       .key = Key::elem(elem),
                       .action = Action::Delete,
                       .pred = view.at_elem(kText, elem)});
    }
    std::vector<Op>& to = h_.changes.back().ops;
    to.insert(to.end(), ops.begin(), ops.end());
  }

  Options o_;
  std::mt19937_64 rng_;
  History h_;
  std::vector<std::vector<bool>> known_;  // per actor: the changes it has
  std::vector<std::uint64_t> seqs_;
};

}  // namespace

// A fresh Gen per call means no generator state carries over between histories.
History generate(const Options& o) {
  return Gen(o).run();
}

}  // namespace ulno_test::random_history
