#include "ambrel/changes/storage/bundle/to_changes.hpp"

#include <utility>

#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::bundle {

std::expected<std::vector<ambrel::change::Change>, error::ParseError> to_changes(const Bundle& b) {
  using op_set2::change::collector::ChangeCollector;
  using CollectorError = load::change_collector::Error;
  const auto cancelled = [] {
    return std::unexpected(error::ParseError(CollectorError::cancelled()));
  };
  const std::vector<BundleChange> rows = b.changes();
  if (ulno::platform::cancel_requested()) return cancelled();
  std::vector<op_set2::change::collector::BuildChangeMetadata> records;
  records.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (ulno::platform::cancel_due(i)) return cancelled();
    records.push_back(rows[i].to_change_meta());
  }
  auto collector =
      ChangeCollector::try_from_change_meta(std::move(records), b.actors(), b.bytes().size());
  if (!collector) return std::unexpected(error::ParseError(CollectorError::invalid_state()));
  auto ops = b.ops();
  for (std::uint64_t i = 0; auto op = ops.next(); ++i) {
    if (ulno::platform::cancel_due(i)) return cancelled();
    collector->add(std::move(*op));
  }
  auto changes = std::move(*collector).unbundle(b.dependencies());
  if (!changes) return std::unexpected(error::ParseError(changes.error()));
  return std::move(*changes);
}

}  // namespace ambrel::storage::bundle
