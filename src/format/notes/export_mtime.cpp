// Timestamps from front matter ("updated:", "trashed:") and the exported
// file's modification time.
//
// Value grammar, after the key and its surrounding white space:
//   value    := quoted | unquoted
//   quoted   := Q content Q [ws+ "#" any*]   (Q is ' or "; content has no Q
//                                             and is not trimmed)
//   unquoted := stamp [(" " | TAB) "#" any*]  (the first blank or tab before
//                                             '#' starts a comment)
//   stamp    := YYYY "-" MM "-" DD ("T"|"t") hh ":" mm ":" ss ["." digit+]
//               ("Z" | "z" | ("+"|"-") hh ":" mm)
// Example: "updated: 2024-01-01T12:00:00.123456789123+02:00 # local" is
// 2024-01-01T10:00:00.123456789Z: nine fraction digits are kept, the rest
// read and dropped. There is no leap second, and times before 1970 are none.
#include "format/notes/export_mtime.hpp"

#include "base/invariant.hpp"
#include "format/notes/long_text.hpp"
#include "format/notes/title_extract.hpp"
#include "platform/cancel.hpp"

namespace ulno_format::notes::export_mtime {

namespace {

constexpr std::int64_t kMaxAbsYear = 1'000'000'000'000;
constexpr std::size_t kMinStampLen = 20;  // "2024-01-01T00:00:00Z"
constexpr std::size_t kNanoDigits = 9;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The n (at most 9) decimal digits at s[pos..pos+n); false when any is not a
// digit. REQUIRES: pos + n <= s.size().
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, std::uint32_t& out) {
  std::uint32_t v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return false;
    v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  }
  out = v;
  return true;
}

bool is_leap_year(std::uint32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      return 31;
  }
}

// The date-time text inside a trimmed value: a quoted value's content, or an
// unquoted value up to its inline comment, trimmed.
std::optional<std::string_view> stamp_text(std::string_view value) {
  const char q = value.front();
  if (q == '\'' || q == '"') {
    const std::size_t close = value.find(q, 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = value.substr(close + 1);
    const std::string_view tail = long_text::trim_white_space(rest);
    // Only white space may follow, or white space and then a comment.
    if (!tail.empty() && (tail.front() != '#' || tail.data() == rest.data())) return std::nullopt;
    return value.substr(1, close - 1);
  }
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    if (ulno::platform::cancel_due(i)) return std::nullopt;
    if ((value[i] == ' ' || value[i] == '\t') && value[i + 1] == '#') {
      value = value.substr(0, i);
      break;
    }
  }
  value = long_text::trim_white_space(value);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  if (s.size() < kMinStampLen) return std::nullopt;
  std::uint32_t year, month, day, hour, minute, second;
  if (!read_digits(s, 0, 4, year) || s[4] != '-' || !read_digits(s, 5, 2, month) || s[7] != '-' ||
      !read_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) ||
      s[16] != ':' || !read_digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (s[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < s.size() && is_digit(s[pos])) {
      if (ulno::platform::cancel_due(pos - first)) return std::nullopt;
      if (pos - first < kNanoDigits) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    if (pos == first) return std::nullopt;
    for (std::size_t kept = pos - first; kept < kNanoDigits; ++kept) nanos *= 10;
  }
  const std::string_view zone = s.substr(pos);
  std::int64_t offset = 0;
  if (zone != "Z" && zone != "z") {
    std::uint32_t off_hour, off_minute;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        !read_digits(zone, 1, 2, off_hour) || zone[3] != ':' ||
        !read_digits(zone, 4, 2, off_minute) || off_hour > 23 || off_minute > 59) {
      return std::nullopt;
    }
    offset = std::int64_t{off_hour} * 3600 + std::int64_t{off_minute} * 60;
    if (zone[0] == '-') offset = -offset;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  // Four-digit years keep every term far inside int64.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
                               std::int64_t{second} - offset;
  if (seconds < 0) return std::nullopt;
  return Timestamp{seconds, nanos};
}

}  // namespace

std::optional<Timestamp> fm_rfc3339_field_in(std::string_view block, std::string_view key) {
  const auto value = title_extract::fm_trimmed_value(block, key);
  if (!value) return std::nullopt;
  const auto text = stamp_text(*value);
  if (!text) return std::nullopt;
  return parse_rfc3339(*text);
}

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  ULNO_ASSERT(month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= -kMaxAbsYear &&
                  year <= kMaxAbsYear,
              "days_from_civil: date out of range");
  // Years start on March 1, so the leap day is the last day of a year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;  // 400-year eras
  const std::int64_t yoe = y - era * 400;                 // 0..399
  const std::int64_t mp = month > 2 ? std::int64_t{month} - 3 : std::int64_t{month} + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + std::int64_t{day};
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719469;
}

void apply_updated_mtime_from(const ulno::platform::Path& path, std::optional<Timestamp> when) {
  if (!when) return;
  auto file = ulno::platform::File::open_write_existing(path);
  if (!file) return;
  (void)file->set_mtime(when->seconds, when->nanos);
  (void)file->close();
}

}  // namespace ulno_format::notes::export_mtime
