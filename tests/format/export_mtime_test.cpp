// Front matter timestamps, the civil-date arithmetic under them, and setting
// an exported file's modification time.
#include "format/notes/export_mtime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace ulno_format::notes::export_mtime {
namespace format_export_mtime_test {

using namespace std::string_view_literals;

// 19723 days times 86400 seconds; 19723 is also what days_from_civil gives for 2024-01-01 in the
// table below.
constexpr std::int64_t k20240101 = 1704067200;  // 2024-01-01T00:00:00Z

// An offset is subtracted from the wall time: 12:00:00+02:00 gives k20240101 + 43200 - 7200 =
// +36000, and -00:01 at the epoch gives +60. The 9999 case is 2932896 days * 86400 + 86399 + 86340
// = 253402387139. A result that falls before 1970, even only through the offset, is rejected.
TEST(FmRfc3339, ReadsExactDateTimes) {
  const struct {
    std::string_view value;  // the text after "updated:"
    std::optional<Timestamp> want;
  } cases[] = {
      {" 2024-01-01T00:00:00Z"sv, Timestamp{k20240101, 0}},
      {"2024-01-01t12:00:00z"sv, Timestamp{k20240101 + 43200, 0}},
      {" 2024-02-29T12:00:00Z"sv, Timestamp{1709208000, 0}},
      {" 2000-02-29T00:00:00Z"sv, Timestamp{951782400, 0}},  // divisible by 400
      {" 1970-01-01T00:00:00Z"sv, Timestamp{0, 0}},
      {" 9999-12-31T23:59:59.999999999-23:59"sv, Timestamp{253402387139, 999999999}},
      // Fractions: nine digits kept, padded on the right, the rest dropped.
      {" 2024-01-01T00:00:00.5Z"sv, Timestamp{k20240101, 500000000}},
      {" 2024-01-01T12:00:00.123456789123+02:00 # local"sv,
       Timestamp{k20240101 + 36000, 123456789}},
      {" 1970-01-01T00:00:00-00:01"sv, Timestamp{60, 0}},
      {" 2024-01-01T00:00:00+23:59"sv, Timestamp{k20240101 - 86340, 0}},
      // Quoting and comments.
      {" \"2024-01-01T00:00:00Z\" # note"sv, Timestamp{k20240101, 0}},
      {" '2024-01-01T00:00:00Z'"sv, Timestamp{k20240101, 0}},
      {" 2024-01-01T00:00:00Z\t# note"sv, Timestamp{k20240101, 0}},
      {" 2024-01-01T00:00:00Z   \r"sv, Timestamp{k20240101, 0}},
      {" \"2024-01-01T00:00:00Z\"x"sv, std::nullopt},
      {" \"2024-01-01T00:00:00Z\"#x"sv, std::nullopt},  // a comment needs white space first
      {" \"2024-01-01T00:00:00Z"sv, std::nullopt},
      {" \" 2024-01-01T00:00:00Z\""sv, std::nullopt},  // quoted content is not trimmed
      {" '2024-01-01T00:00:00Z\""sv, std::nullopt},
      {" 2024-01-01T00:00:00Z#x"sv, std::nullopt},
      {" # 2024-01-01T00:00:00Z"sv, std::nullopt},
      // Form.
      {" 2024-01-01 12:00:00Z"sv, std::nullopt},
      {" 2024-01-01T12:00:00"sv, std::nullopt},
      {" 2024-01-01T12:00:00.Z"sv, std::nullopt},
      {" 2024-01-01T12:00:00+0200"sv, std::nullopt},
      {" 2024-01-01T12:00:00+02:00x"sv, std::nullopt},
      {" 2024-01-01T12:00:00ZZ"sv, std::nullopt},
      {" 2024-01-01T12:00Z"sv, std::nullopt},
      {" 2024-1-01T12:00:00Z"sv, std::nullopt},
      {" +024-01-01T12:00:00Z"sv, std::nullopt},
      {" 2024-01-01T1a:00:00Z"sv, std::nullopt},
      {" true"sv, std::nullopt},
      {" |"sv, std::nullopt},
      {""sv, std::nullopt},
      // Ranges.
      {" 2023-02-29T12:00:00Z"sv, std::nullopt},
      {" 1900-02-29T12:00:00Z"sv, std::nullopt},
      {" 2024-04-31T12:00:00Z"sv, std::nullopt},
      {" 2024-13-01T12:00:00Z"sv, std::nullopt},
      {" 2024-00-01T12:00:00Z"sv, std::nullopt},
      {" 2024-01-00T12:00:00Z"sv, std::nullopt},
      {" 2024-01-01T24:00:00Z"sv, std::nullopt},
      {" 2024-01-01T12:60:00Z"sv, std::nullopt},
      {" 2024-12-31T23:59:60Z"sv, std::nullopt},  // no leap second
      {" 2024-01-01T12:00:00+24:00"sv, std::nullopt},
      {" 2024-01-01T12:00:00+02:60"sv, std::nullopt},
      // Before 1970, also through the offset.
      {" 1969-12-31T23:59:59Z"sv, std::nullopt},
      {" 1970-01-01T00:59:59+01:00"sv, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    // Surrounding lines put the key on an inner line, so the value must end at the newline rather
    // than at the end of the input.
    const std::string block = "title: x\nupdated:" + std::string(c.value) + "\nend: y\n";
    EXPECT_EQ(fm_rfc3339_field_in(block, "updated:"), c.want);
  }
}

// Only the first line that starts with the key is read, so a bad first value is not rescued by a
// later good one. An indented key does not match. A key on the last line with no newline still
// parses.
TEST(FmRfc3339, OnlyTheFirstKeyLineCounts) {
  EXPECT_EQ(fm_rfc3339_field_in("updated: soon\nupdated: 2024-01-01T00:00:00Z\n", "updated:"),
            std::nullopt);
  EXPECT_EQ(fm_rfc3339_field_in(" updated: 2024-01-01T00:00:00Z\n", "updated:"), std::nullopt);
  EXPECT_EQ(fm_rfc3339_field_in("trashed: 2024-01-01T00:00:00Z", "trashed:"),
            (Timestamp{k20240101, 0}));
}

// Day counts are relative to 1970-01-01 and are negative before it. Years 0 and below follow the
// same leap rule: 0-01-01 to 0-03-01 is 60 days, and -401-02-28 to -400-03-01 is 367, so both 0
// and -400 have a Feb 29.
TEST(DaysFromCivil, MatchesKnownDates) {
  const struct {
    std::int64_t year;
    std::uint32_t month, day;
    std::int64_t want;
  } cases[] = {
      {1970, 1, 1, 0},       {2000, 3, 1, 11017},     {1969, 12, 31, -1},     {2000, 2, 29, 11016},
      {2024, 1, 1, 19723},   {9999, 12, 31, 2932896}, {0, 1, 1, -719528},     {0, 3, 1, -719468},
      {-1, 12, 31, -719529}, {-400, 3, 1, -865565},   {-401, 2, 28, -865932},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.want)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// The file gets distinct access (1000000000 s, 5 ns) and modification (1100000000 s) times, so
// each test can tell which one a call changed.
class ApplyMtime : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ulno-mtime-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/note.md";
    std::ofstream(file_) << "text";
    // A known access time, to see that it is left alone.
    const timespec times[2] = {{1000000000, 5}, {1100000000, 0}};
    // Slot 0 of the array is the access time and slot 1 the modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  }
  // Only note.md is unlinked before rmdir, so no test may leave another file in the folder.
  void TearDown() override {
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }
  struct stat stat_file() const {
    struct stat st {};
    EXPECT_EQ(stat(file_.c_str(), &st), 0);
    return st;
  }
  std::string dir_, file_;
};

// The nanoseconds reach st_mtim unchanged, the access time keeps its SetUp value, and size 4
// ("text") shows the content was not rewritten.
TEST_F(ApplyMtime, SetsOnlyTheModificationTime) {
  apply_updated_mtime_from(file_, Timestamp{1709208000, 123456789});
  const struct stat st = stat_file();
  EXPECT_EQ(st.st_mtim.tv_sec, 1709208000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 5);
  EXPECT_EQ(st.st_size, 4);  // not truncated
}

// With no timestamp the SetUp modification time stays; for a missing path, the failing stat
// afterwards shows the call did not create the file.
TEST_F(ApplyMtime, NoTimeOrNoFileChangesNothing) {
  apply_updated_mtime_from(file_, std::nullopt);
  EXPECT_EQ(stat_file().st_mtim.tv_sec, 1100000000);

  const std::string missing = dir_ + "/missing.md";
  apply_updated_mtime_from(missing, Timestamp{1709208000, 0});
  struct stat st {};
  EXPECT_NE(stat(missing.c_str(), &st), 0);  // not created
}

}  // namespace format_export_mtime_test
}  // namespace ulno_format::notes::export_mtime
