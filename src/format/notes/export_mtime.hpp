// RFC 3339 timestamps from front matter ("updated:", "trashed:") and the
// exported file's modification time.
//
//   updated: 2024-02-29T12:00:00Z
//   trashed: "2024-01-01T00:00:00.5+02:00" # moved by hand
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/fs.hpp"

namespace ulno_format::notes::export_mtime {

struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, never negative
  std::uint32_t nanos = 0;   // 0..999'999'999
  bool operator==(const Timestamp&) const = default;
};

// The time written on the first block line that begins with `key`, or
// nullopt when that line is absent, its value is not exactly one RFC 3339
// date-time (an inline comment after it is allowed), or the time lies before
// 1970. Never fails otherwise; `block` may be any bytes. Once the process's
// cancel flag is seen raised in a long value, nullopt (the caller checks
// the flag).
std::optional<Timestamp> fm_rfc3339_field_in(std::string_view block, std::string_view key);

// Days since 1970-01-01 in the proleptic Gregorian calendar (negative
// before it). REQUIRES: 1 <= month <= 12, 1 <= day <= 31, |year| <= 10^12.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// Sets the existing file's modification time (access time unchanged). Does
// nothing without a time; failures to open or to set are silent.
void apply_updated_mtime_from(const ulno::platform::Path& path, std::optional<Timestamp> when);

}  // namespace ulno_format::notes::export_mtime
