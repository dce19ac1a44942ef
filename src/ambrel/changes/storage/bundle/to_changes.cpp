/*
 * Splits a verified bundle into its changes by driving ChangeCollector. BundleRecords serves the
 * bundle's change rows to the collector on demand, each rewind starting a fresh iterator.
 * collector_of builds the collector over those records and the bundle's actors, then feeds it
 * every op row through add_seen, polling for cancel. to_changes and split_into finish it with the
 * bundle's outside dependencies, by unbundle or unbundle_into respectively.
 */
#include "ambrel/changes/storage/bundle/to_changes.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::bundle {

namespace {

using op_set2::change::collector::BuildChangeMetadata;
using op_set2::change::collector::ChangeCollector;
using CollectorError = load::change_collector::Error;

// The bundle's change rows as the collector's records, read as it needs
// them (none kept: a bundle of typed changes holds a few bytes a change).
class BundleRecords final : public op_set2::change::collector::RecordSource {
 public:
  // Only a reference is kept, so the bundle must outlive these records and the collector that owns
  // them.
  explicit BundleRecords(const Bundle& b) : b_(b) {}
  std::size_t len_hint() const noexcept override { return b_.change_count(); }
  // rewind must precede next_into: it_ stays empty until then and next_into dereferences it.
  void rewind() override { it_.emplace(b_.change_iter()); }
  bool next_into(BuildChangeMetadata& out) override {
    auto more = it_->next_into(out);
    // A row read error is asserted against, not returned, because the bundle is taken as verified.
    ULNO_ASSERT(more.has_value(), "a verified bundle's change rows read");
    return *more;
  }

 private:
  const Bundle& b_;
  std::optional<BundleChangeIterUnverified> it_;
};

// The collector over the bundle's records, fed every op row, each also
// handed to `seen(record, op)` when it goes to a change.
template <class Seen>
std::expected<ChangeCollector, error::ParseError> collector_of(const Bundle& b, Seen&& seen) {
  const auto cancelled = [] {
    return std::unexpected(error::ParseError(CollectorError::cancelled()));
  };
  // A collector that cannot be built is reported as InvalidState.
  auto collector = ChangeCollector::try_from_source(std::make_unique<BundleRecords>(b), b.actors());
  if (!collector) return std::unexpected(error::ParseError(CollectorError::invalid_state()));
  // Checked once before the loop, so a raised flag stops even a bundle with no op rows.
  if (ulno::platform::cancel_requested()) return cancelled();
  auto ops = b.ops();
  // `i` counts rows only to pace cancel_due's polls.
  for (std::uint64_t i = 0; auto op = ops.next(); ++i) {
    if (ulno::platform::cancel_due(i)) return cancelled();
    collector->add_seen(std::move(*op), seen);
  }
  return std::move(*collector);
}

}  // namespace

std::expected<std::vector<ambrel::change::Change>, error::ParseError> to_changes(const Bundle& b) {
  // to_changes has no use for the ops themselves, so its `seen` does nothing.
  auto collector = collector_of(b, [](std::size_t, const op_set2::op::OpBuilder&) {});
  if (!collector) return std::unexpected(std::move(collector).error());
  auto changes = std::move(*collector).unbundle(b.dependencies());
  if (!changes) return std::unexpected(error::ParseError(changes.error()));
  return std::move(*changes);
}

std::expected<void, error::ParseError> split_into(
    const Bundle& b, op_set2::change::collector::UnbundleSink& sink,
    const std::function<void(std::size_t, const op_set2::op::OpBuilder&)>& seen) {
  auto collector = collector_of(b, seen);
  if (!collector) return std::unexpected(std::move(collector).error());
  if (auto done = std::move(*collector).unbundle_into(b.dependencies(), sink); !done)
    return std::unexpected(error::ParseError(done.error()));
  return {};
}

}  // namespace ambrel::storage::bundle
