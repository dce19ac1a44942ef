// Names in the exported tree and embeds rewritten to them.
//
// Embed label grammar, as rewritten for the exported note:
//   label   := display ( "|" segment )*      (display is always dropped)
//   segment := "alt=" rest-of-label          (kept whole, '|' included; ends
//                                             the walk)
//            | "w=" number | "h=" number     (first valid one of each)
//            | key "=" any*                  (kept as an option, in order)
//            | other                         (dropped)
//   number  := "1".."9" digit*, value <= 8192
//   key     := ASCII letter ( ASCII letter | digit | "-" | "_" )*
// The size goes first as width or width "x" height; a lone height stays
// where it stood, as "h=" number. Example: the label
// "photo.png|align=left|w=300|caption|alt=A|cat" becomes
// "|300|align=left|alt=A|cat". A label with CR or LF is dropped.
#include "format/export_naming.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "format/embed_span.hpp"
#include "format/notes/long_text.hpp"
#include "platform/cancel.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"

namespace ulno_format::export_naming {

namespace {

constexpr std::uint32_t kMaxEmbedDimension = 8192;
// The embeds of a long text are looked for this many bytes at a time, with
// a poll of the cancel flag between.
constexpr std::size_t kScanWindow = std::size_t{16} << 20;
// A long name's stand-in keeps the sanitised form of about this many of its
// first bytes, and looks for its extension in about this many of its last:
// a character of up to two bytes may become one, so each gives at least
// half as many bytes, past the 255 a name keeps and a character beyond.
constexpr std::size_t kHeadBytes = 1024;
constexpr std::size_t kTailBytes = 1024;

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool replaced_in_component(char32_t cp) {
  switch (cp) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'[':
    case U'\\':
    case U']':
    case U'|':
      return true;
    default:
      return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  }
}

// Windows device names: CON, PRN, AUX, NUL, COM1-9, LPT1-9, any ASCII case.
bool is_device_stem(std::string_view stem) {
  std::array<char, 4> up{};
  if (stem.size() != 3 && stem.size() != 4) return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view u(up.data(), stem.size());
  if (u.size() == 3) return u == "CON" || u == "PRN" || u == "AUX" || u == "NUL";
  return (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9';
}

// "1".."9" followed by digits, at most 8192.
bool is_dimension(std::string_view s) {
  if (s.empty() || s.size() > 4 || s.front() == '0') return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v <= kMaxEmbedDimension;
}

// A segment kept as an option: a key of an ASCII letter, then letters,
// digits, '-' or '_', and an '='.
bool is_option(std::string_view seg) {
  const std::size_t eq = seg.find('=');
  if (eq == std::string_view::npos || eq == 0 || !is_ascii_letter(seg.front())) return false;
  for (char c : seg.substr(0, eq)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Hands f(segment, offset) each '|'-separated segment of a label after its
// display part (the text before the first '|'), offset being where the
// segment starts in the label, until f returns false. Polls the cancel
// flag: false once it is seen raised.
template <class F>
bool for_each_segment(std::string_view label, F&& f) {
  std::size_t bar = label.find('|');
  for (std::uint64_t i = 0; bar != std::string_view::npos; ++i) {
    if (ulno::platform::cancel_due(i)) return false;
    const std::size_t from = bar + 1;
    bar = label.find('|', from);
    const std::string_view seg =
        label.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    if (!f(seg, from)) break;
  }
  return true;
}

bool is_size(std::string_view seg, std::string_view key) {
  return seg.starts_with(key) && is_dimension(seg.substr(key.size()));
}

// Puts the rewritten form of `label`, read in two passes so that nothing of
// it is held: the first finds the size and the alt text, the second puts
// the options in order, the lone height where it stood among them. False
// when `out` refuses a piece or the cancel flag is seen raised.
bool put_rewritten_label(TextSink& out, std::string_view label) {
  if (label.empty() || label.find_first_of("\r\n") != std::string_view::npos) return true;
  std::optional<std::string_view> width, height, height_segment, alt;
  std::size_t height_slot = 0;  // the options before the height
  std::size_t options = 0;
  const bool read = for_each_segment(label, [&](std::string_view seg, std::size_t from) {
    if (seg.starts_with("alt=")) {
      alt = label.substr(from);
      return false;
    }
    if (!width && is_size(seg, "w=")) {
      width = seg.substr(2);
    } else if (!height && is_size(seg, "h=")) {
      height = seg.substr(2);
      height_segment = seg;
      height_slot = options;
    } else if (is_option(seg)) {
      ++options;
    }
    return true;
  });
  if (!read) return false;

  bool ok = true;
  const auto put = [&](std::string_view a, std::string_view b) {
    ok = ok && out.put(a) && out.put(b);
  };
  if (width) {
    put("|", *width);
    if (height) put("x", *height);
  }
  const bool lone_height = !width && height;
  bool height_put = false;
  bool width_seen = false, height_seen = false;
  std::size_t put_options = 0;
  const bool written = for_each_segment(label, [&](std::string_view seg, std::size_t) {
    if (seg.starts_with("alt=")) return false;
    if (!width_seen && is_size(seg, "w=")) {
      width_seen = true;
    } else if (!height_seen && is_size(seg, "h=")) {
      height_seen = true;
    } else if (is_option(seg)) {
      if (lone_height && put_options == height_slot) {
        put("|", *height_segment);
        height_put = true;
      }
      put("|", seg);
      ++put_options;
    }
    return ok;
  });
  if (lone_height && !height_put) put("|", *height_segment);
  if (alt) put("|", *alt);
  return written && ok;
}

// Appends the characters of `text` as a name holds them: each of
// replaced_in_component's as '_', the rest as they are.
void append_mapped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = ulno::platform::decode_utf8(text.substr(pos));
    // Outside the contract: a byte that starts no valid sequence is >= 0x80,
    // so it is neither '/' nor a C0 control, and is kept as it is.
    const std::size_t len = d ? d->len : 1;
    if (d && replaced_in_component(d->cp)) {
      out.push_back('_');
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
}

// "_" before a Windows device name, by the stem before the first '.'.
void guard_device_name(std::string& out) {
  const std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  if (is_device_stem(stem)) out.insert(out.begin(), '_');
}

// `at`, or the start of the character that byte `at` of valid UTF-8 falls
// in. REQUIRES: at <= text.size().
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The first byte of `name` past its stem: the last '.' unless it is the
// first character, else the end.
std::size_t extension_at(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 ? dot : name.size();
}

// The longest prefix of `text` within `room` bytes that ends between two
// grapheme clusters, or between two code points when the first cluster
// does not fit; then without its trailing '.' and ' ' while something is
// left. Empty only when the first code point does not fit.
std::string_view cut_to(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t end = 0;
  ulno::platform::GraphemeClusters clusters(text);
  while (const auto cluster = clusters.next()) {
    const std::size_t next =
        static_cast<std::size_t>(cluster->data() - text.data()) + cluster->size();
    if (next > room) break;
    end = next;
  }
  if (end == 0) {
    // Back to the first byte of the code point that room splits
    // (continuation bytes are 10xxxxxx); room < text.size().
    end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::size_t kept = end;
  while (kept > 0 && (text[kept - 1] == '.' || text[kept - 1] == ' ')) --kept;
  return text.substr(0, kept == 0 ? end : kept);
}

}  // namespace

std::string sanitize_export_component(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = ulno::platform::trim_white_space(text);
  std::string out;
  out.reserve(trimmed.size());
  append_mapped(out, trimmed);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return std::string(fallback);
  guard_device_name(out);
  return out;
}

std::string sanitized_name_part(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = notes::long_text::trim_white_space(text);
  if (trimmed.size() <= kWholeBytes) return sanitize_export_component(trimmed, fallback);
  // '.' and ' ' are kept as they are and dropped at the end; no other
  // character ends in either byte.
  std::size_t end = trimmed.size();
  for (std::uint64_t i = 0; end > 0 && (trimmed[end - 1] == '.' || trimmed[end - 1] == ' '); ++i) {
    if (ulno::platform::cancel_due(i)) return std::string(fallback);
    --end;
  }
  if (end == 0) return std::string(fallback);
  std::string out;
  if (end <= kWholeBytes) {
    append_mapped(out, trimmed.substr(0, end));
    guard_device_name(out);
    return out;
  }
  append_mapped(out, trimmed.substr(0, char_start(trimmed, kHeadBytes)));
  guard_device_name(out);
  // The full form's extension, when it lies within its last kMaxNameBytes:
  // a longer one leaves no room for a stem at any limit, and then neither
  // does the stand-in's.
  std::string tail;
  const std::size_t from = char_start(trimmed, end - kTailBytes);
  append_mapped(tail, trimmed.substr(from, end - from));
  const std::size_t dot = tail.rfind('.');
  if (dot != std::string::npos && tail.size() - dot < ulno::platform::kMaxNameBytes) {
    out.append(tail, dot);
  } else {
    out.push_back('.');
    out.append(ulno::platform::kMaxNameBytes, '_');
  }
  return out;
}

std::string export_dedup_key(std::string_view text) {
  // Text that is not UTF-8 has no NFC form; its own bytes stand in.
  auto composed = ulno::platform::nfc(text);
  std::string key = composed ? std::move(*composed) : std::string(text);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string suffixed_filename(std::string_view name, std::uint32_t n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  std::string out;
  out.reserve(name.size() + suffix.size());
  if (dot != std::string_view::npos && dot != 0) {
    out.append(name.substr(0, dot)).append(suffix).append(name.substr(dot));
  } else {
    out.append(name).append(suffix);
  }
  return out;
}

FittedParts fitted_parts(std::string_view name, std::size_t suffix_bytes, std::size_t limit) {
  const std::size_t ext_at = extension_at(name);
  const std::string_view ext = name.substr(ext_at);
  std::string_view stem = name.substr(0, ext_at);
  if (stem.size() + suffix_bytes + ext.size() > limit) {
    stem = ext.size() + suffix_bytes < limit ? cut_to(stem, limit - suffix_bytes - ext.size())
                                             : std::string_view{};
    if (stem.empty()) return {cut_to(name, limit - suffix_bytes), {}};
  }
  return {stem, ext};
}

std::string fitted_filename(std::string_view name, std::uint32_t n, std::size_t limit) {
  const std::string suffix = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  const FittedParts parts = fitted_parts(name, suffix.size(), limit);
  std::string out;
  out.reserve(parts.head.size() + suffix.size() + parts.tail.size());
  out.append(parts.head).append(suffix).append(parts.tail);
  return out;
}

std::expected<void, export_error::VaultExportError> rewrite_embeds(
    std::string_view text, const std::function<EmbedName(std::string_view id)>& name_of,
    TextSink& out) {
  using export_error::VaultExportError;
  const auto stopped = [] {
    return std::unexpected(ulno::platform::cancel_requested()
                               ? VaultExportError(VaultExportError::Kind::Cancelled)
                               : VaultExportError::io(export_error::IoFailureKind::Other));
  };
  embed_span::EmbedScanner scan(text);
  std::size_t copied = 0;
  for (std::size_t limit = 0; limit < text.size();) {
    limit = text.size() - limit > kScanWindow ? limit + kScanWindow : text.size();
    while (const auto span = scan.next_before(limit)) {
      const EmbedName name = name_of(span->id);
      if (!name) return std::unexpected(name.error());
      if (!*name) continue;  // left as it stands, with the text around it
      if (!out.put(text.substr(copied, span->start - copied)) || !out.put("![[") ||
          !out.put(**name) || !put_rewritten_label(out, span->label) || !out.put("]]"))
        return stopped();
      copied = span->end;
    }
    if (ulno::platform::cancel_requested()) return stopped();
  }
  if (!out.put(text.substr(copied))) return stopped();
  return {};
}

}  // namespace ulno_format::export_naming
