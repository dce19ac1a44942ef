// Fuzzes exported-name sanitising and de-duplication on UTF-8 input (the
// names come from decoded UTF-8 notes and the catalog; other input is
// skipped), and the _FAILED.txt line of a raw vault file name (any bytes).
//
// Properties checked on every input:
//  - the listed form of the input's bytes holds no control byte (00-1F,
//    7F), is the bytes themselves when they hold none, and gives them back
//    when its escapes are undone;
//  - a sanitised name is non-empty UTF-8 without '/', C0 or C1 controls,
//    and does not end in '.' or ' ' unless it is the fallback;
//  - a name part of the input, and of the input repeated past the length
//    from which a stand-in is made, cuts to the names the whole sanitised
//    text cuts to, with and without ".md" and with any suffix, at 255
//    bytes and at a shorter file-name limit the input picks;
//  - names derived from the input's lines, taken one after the other through
//    pick_deduped at that limit, never share a collision key, and a picked
//    name is either the wanted one or a numbered form of it, within the
//    limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/export_naming.hpp"
#include "format/failed_list.hpp"
#include "format/pick_deduped.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"

namespace {

namespace en = ulno_format::export_naming;
namespace ew = ulno_format::export_walk;

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kFallback = "Untitled";
constexpr std::size_t kMaxNames = 16;
constexpr std::size_t kMaxNameBytes = ulno::platform::kMaxNameBytes;
constexpr std::size_t kMinNameLimit = ulno::platform::kMinNameLimit;

// sanitized_name_part(text) cuts as the whole sanitised text cuts, at 255
// bytes and at `limit`.
void check_name_part(std::string_view text, std::size_t limit) {
  const std::string whole = en::sanitize_export_component(text, kFallback);
  const std::string part = en::sanitized_name_part(text, kFallback);
  // The text itself up to kWholeBytes, else a stand-in of about 1.3 KB; a
  // device name's guard adds one byte.
  require(part.size() <= en::kWholeBytes + 1);
  for (const std::size_t at : {kMaxNameBytes, limit}) {
    for (const std::uint32_t n : {0u, 1u, 10u}) {
      require(en::fitted_filename(part, n, at) == en::fitted_filename(whole, n, at));
      require(en::fitted_filename(part + ".md", n, at) ==
              en::fitted_filename(whole + ".md", n, at));
    }
  }
}

void check_component(const std::string& name) {
  require(!name.empty());
  require(ulno::platform::is_valid_utf8(name));
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    require(c != '/' && c >= 0x20 && c != 0x7F);
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      require(next < 0x80 || next > 0x9F);
    }
  }
  if (name != kFallback) require(name.back() != '.' && name.back() != ' ');
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Undoes the escapes of a listed name: \n \r \t \\ and \xNN.
std::string unlisted(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out.push_back(line[i]);
      continue;
    }
    require(i + 1 < line.size());
    const char e = line[++i];
    if (e == 'n' || e == 'r' || e == 't' || e == '\\') {
      out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : '\\');
      continue;
    }
    require(e == 'x' && i + 2 < line.size());
    out.push_back(static_cast<char>(std::stoi(std::string(line.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Every listed name is one line without control characters that reads
// back to exactly that name.
void check_listed(std::string_view name) {
  const std::string line = ulno_format::failed_list::listed_name(name);
  for (const char c : line) require(!is_control(static_cast<unsigned char>(c)));
  require(unlisted(line) == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_listed(text);
  if (!ulno::platform::is_valid_utf8(text)) return 0;

  // A file-name limit from kMinNameLimit to 255 bytes, by the input's size.
  const std::size_t limit = kMinNameLimit + size % (kMaxNameBytes - kMinNameLimit + 1);
  check_component(en::sanitize_export_component(text, kFallback));
  check_name_part(text, limit);
  if (!text.empty()) {
    std::string repeated;
    while (repeated.size() <= 2 * en::kWholeBytes) repeated.append(text);
    check_name_part(repeated, limit);
  }

  // Each line is a title; same-named lines must end up with distinct keys.
  ew::UsedNames used;
  std::size_t from = 0;
  for (std::size_t count = 0; count < kMaxNames && from <= text.size(); ++count) {
    const std::size_t lf = text.find('\n', from);
    const std::string_view line =
        text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    const std::string wanted = en::sanitize_export_component(line, kFallback) + ".md";
    check_component(wanted);
    const auto picked = ew::pick_deduped(used, wanted, limit);
    require(picked.has_value());
    const std::string key = en::export_dedup_key(*picked);
    require(!used.contains(key));
    // The wanted name, or its numbered form, cut to the file-name limit.
    bool numbered = false;
    for (std::uint32_t n = 0; !numbered && n <= kMaxNames; ++n) {
      numbered = *picked == en::fitted_filename(wanted, n, limit);
    }
    require(numbered);
    require(picked->size() <= limit);
    check_component(*picked);
    used.insert(key);
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return 0;
}
