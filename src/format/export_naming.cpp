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
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"

namespace ulno_format::export_naming {

namespace {

constexpr std::uint32_t kMaxEmbedDimension = 8192;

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

void append(ulno::base::SecretBytes& out, std::string_view s) {
  out.append(ulno::base::as_bytes(s));
}

// Appends the rewritten form of `label`; `options` is scratch space reused
// across embeds.
void append_rewritten_label(ulno::base::SecretBytes& out, std::string_view label,
                            std::vector<std::string_view>& options) {
  if (label.empty() || label.find_first_of("\r\n") != std::string_view::npos) return;
  options.clear();
  std::optional<std::string_view> width, height, height_segment, alt;
  std::size_t height_slot = 0;

  std::size_t bar = label.find('|');
  while (bar != std::string_view::npos) {
    const std::size_t from = bar + 1;
    bar = label.find('|', from);
    const std::string_view seg =
        label.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    if (seg.starts_with("alt=")) {
      alt = label.substr(from);
      break;
    }
    if (!width && seg.starts_with("w=") && is_dimension(seg.substr(2))) {
      width = seg.substr(2);
    } else if (!height && seg.starts_with("h=") && is_dimension(seg.substr(2))) {
      height = seg.substr(2);
      height_segment = seg;
      height_slot = options.size();
    } else if (is_option(seg)) {
      options.push_back(seg);
    }
  }

  if (width) {
    append(out, "|");
    append(out, *width);
    if (height) {
      append(out, "x");
      append(out, *height);
    }
  }
  for (std::size_t i = 0; i <= options.size(); ++i) {
    if (!width && height && i == height_slot) {
      append(out, "|");
      append(out, *height_segment);
    }
    if (i < options.size()) {
      append(out, "|");
      append(out, options[i]);
    }
  }
  if (alt) {
    append(out, "|");
    append(out, *alt);
  }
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
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const auto d = ulno::platform::decode_utf8(trimmed.substr(pos));
    // Outside the contract: a byte that starts no valid sequence is >= 0x80,
    // so it is neither '/' nor a C0 control, and is kept as it is.
    const std::size_t len = d ? d->len : 1;
    if (d && replaced_in_component(d->cp)) {
      out.push_back('_');
    } else {
      out.append(trimmed.substr(pos, len));
    }
    pos += len;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return std::string(fallback);
  const std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  if (is_device_stem(stem)) return "_" + out;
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

std::string fitted_filename(std::string_view name, std::uint32_t n) {
  constexpr std::size_t kMax = ulno::platform::kMaxNameBytes;
  const std::string suffix = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  const std::size_t ext_at = extension_at(name);
  const std::string_view ext = name.substr(ext_at);
  std::string_view stem = name.substr(0, ext_at);
  if (stem.size() + suffix.size() + ext.size() > kMax) {
    stem = ext.size() + suffix.size() < kMax ? cut_to(stem, kMax - suffix.size() - ext.size())
                                             : std::string_view{};
    if (stem.empty()) return std::string(cut_to(name, kMax - suffix.size())) + suffix;
  }
  std::string out;
  out.reserve(stem.size() + suffix.size() + ext.size());
  out.append(stem).append(suffix).append(ext);
  return out;
}

ulno::base::SecretBytes rewrite_embeds_to_final_names(
    std::string_view text, const std::vector<embed_span::EmbedSpan>& spans,
    const AttachmentNames& names) {
  ulno::base::SecretBytes out;
  out.reserve(text.size());
  std::vector<std::string_view> options;
  std::string key;  // the id as a map key, reusing one allocation
  std::size_t copied = 0;
  for (const auto& span : spans) {
    key.assign(span.id);
    const auto found = names.find(key);
    if (found == names.end()) continue;  // copied with the text around it
    append(out, text.substr(copied, span.start - copied));
    append(out, "![[");
    append(out, found->second);
    append_rewritten_label(out, span.label, options);
    append(out, "]]");
    copied = span.end;
  }
  append(out, text.substr(copied));
  return out;
}

}  // namespace ulno_format::export_naming
