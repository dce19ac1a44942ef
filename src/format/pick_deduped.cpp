// Free names in one exported folder: "Plan.md" while free, else the first of
// "Plan (1).md" ... "Plan (9999).md" whose collision key is not yet used.
// Each candidate is cut to the file-name limit before its key is made, so
// that names are told apart as they will stand on disk.
#include "format/pick_deduped.hpp"

#include "format/export_naming.hpp"
#include "platform/unicode.hpp"

namespace ulno_format::export_walk {

namespace {

constexpr std::uint32_t kMaxSuffix = 9999;
constexpr std::size_t kMaxSuffixDigits = 4;  // of kMaxSuffix

// `text` with its length in front, so that a list of them reads back one
// way only: "3:abc".
void append_counted(std::string& out, std::string_view text) {
  out.append(std::to_string(text.size())).push_back(':');
  out.append(text);
}

}  // namespace

std::expected<PickedName, export_error::VaultExportError> pick_numbered(const UsedNames& used,
                                                                        std::string_view name,
                                                                        std::uint32_t first,
                                                                        std::size_t limit) {
  for (std::uint32_t n = first < 1 ? 1 : first; n <= kMaxSuffix; ++n) {
    std::string candidate = export_naming::fitted_filename(name, n, limit);
    std::string key = export_naming::export_dedup_key(candidate);
    if (!used.contains(key)) return PickedName{std::move(candidate), n, std::move(key)};
  }
  return std::unexpected(export_error::VaultExportError::io(export_error::IoFailureKind::Other));
}

std::expected<std::string, export_error::VaultExportError> pick_deduped(const UsedNames& used,
                                                                        std::string_view name,
                                                                        std::size_t limit) {
  std::string plain = export_naming::fitted_filename(name, 0, limit);
  if (used.empty() || !used.contains(export_naming::export_dedup_key(plain))) return plain;
  auto picked = pick_numbered(used, name, 1, limit);
  if (!picked) return std::unexpected(picked.error());
  return std::move(picked->name);
}

// For each digit count d of n, in turn: the counted keys of the head and
// the tail, or "=" when both keys are those of the count before (so the
// text depends on the keys alone, whatever the parts they came from). A
// name short enough never to be cut has the same parts for every count:
// "4:plan3:.md===". A name that is not UTF-8 (a raw file name) has no NFC
// form: "!" and the name itself.
std::string suffix_family(std::string_view name, std::size_t limit) {
  std::string family;
  if (!ulno::platform::is_valid_utf8(name)) {
    family.reserve(name.size() + 1);
    family.push_back('!');
    family.append(name);
    return family;
  }
  export_naming::FittedParts before{};
  std::string keys_before;
  for (std::size_t digits = 1; digits <= kMaxSuffixDigits; ++digits) {
    const export_naming::FittedParts parts = export_naming::fitted_parts(name, digits + 3, limit);
    const bool same_parts = digits > 1 && parts.head == before.head && parts.tail == before.tail;
    before = parts;
    if (same_parts) {
      family += '=';
      continue;
    }
    std::string keys;
    append_counted(keys, export_naming::export_dedup_key(parts.head));
    append_counted(keys, export_naming::export_dedup_key(parts.tail));
    if (digits > 1 && keys == keys_before) {
      family += '=';
      continue;
    }
    family += keys;
    keys_before = std::move(keys);
  }
  return family;
}

}  // namespace ulno_format::export_walk
