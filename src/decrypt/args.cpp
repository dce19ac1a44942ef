// Argument parsing and the usage text.
#include "decrypt/args.hpp"

#include <cstdint>
#include <vector>

#include "decrypt/destination.hpp"

namespace ulno_decrypt::args {

const std::string_view kUsage =
    "ulno-decrypt: export a Ulno vault to plain markdown without the app installed\n"
    "\n"
    "USAGE:\n"
    "    ulno-decrypt [--recovery] [--history] [--yes] <vault-or-backup> <out-dir>\n"
    "\n"
    "ARGUMENTS:\n"
    "    <vault-or-backup>   A vault directory, or a .ulno-backup container file\n"
    "    <out-dir>           Where the plain markdown tree is written\n"
    "\n"
    "OPTIONS:\n"
    "    --recovery          Unlock with the 24-word recovery phrase instead of\n"
    "                        the master password\n"
    "    --history           Also export note snapshots (version history)\n"
    "    --yes               Skip the cloud-sync warning when <out-dir> is under a\n"
    "                        known cloud-synced folder (iCloud, Dropbox, ...)\n"
    "\n"
    "The master password (or recovery phrase) is read from the terminal with echo\n"
    "off, or piped on stdin for scripting. There is no --password flag and no\n"
    "ULNO_PASSWORD environment variable, so the credential never appears in a\n"
    "process listing and interactive entry never lands in shell history. A piped\n"
    "credential inherits the pipe's own exposure: `echo SECRET |` puts the secret\n"
    "in the invoking shell's history and in the echo process argv. Prefer a\n"
    "file-descriptor redirect or a file only the owner can read.\n"
    "\n"
    "The source of this tool is not yet public, so the binary cannot be\n"
    "independently verified. It exports your vault to plain markdown without the\n"
    "app installed; it does not claim to work without us.";

namespace {

// The code point of the UTF-8 sequence at the front of s (s is valid UTF-8),
// and its length.
char32_t next_code_point(std::string_view s, std::size_t& len) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x80) {
    len = 1;
    return lead;
  }
  if (lead < 0xE0) {
    len = 2;
    return (char32_t{lead & 0x1Fu} << 6) | (b(1) & 0x3Fu);
  }
  if (lead < 0xF0) {
    len = 3;
    return (char32_t{lead & 0x0Fu} << 12) | (char32_t{b(1) & 0x3Fu} << 6) | (b(2) & 0x3Fu);
  }
  len = 4;
  return (char32_t{lead & 0x07u} << 18) | (char32_t{b(1) & 0x3Fu} << 12) |
         (char32_t{b(2) & 0x3Fu} << 6) | (b(3) & 0x3Fu);
}

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string quoted(std::string_view arg) {
  const std::string text = destination::display_text(arg);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t cp = next_code_point(std::string_view(text).substr(i), len);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_control(cp)) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned digit = (cp >> shift) & 0xFu;
            if (digit != 0 || started || shift == 0) {
              out.push_back(kHex[digit]);
              started = true;
            }
          }
          out.push_back('}');
        } else {
          out.append(text, i, len);
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::expected<Args, std::string> parse(std::span<const std::string> args) {
  Args out;
  std::vector<const std::string*> positional;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      out.help = true;
    } else if (a == "--recovery") {
      out.recovery = true;
    } else if (a == "--history") {
      out.history = true;
    } else if (a == "--yes") {
      out.yes = true;
    } else if (a.size() >= 2 && a.starts_with("--")) {
      return std::unexpected("unknown option " + quoted(a));
    } else {
      positional.push_back(&a);
    }
  }
  if (out.help) return out;
  if (positional.size() != 2) {
    return std::unexpected("expected <vault-or-backup> and <out-dir>, got " +
                           std::to_string(positional.size()) + " argument(s)");
  }
  out.input = *positional[0];
  out.out_dir = *positional[1];
  return out;
}

}  // namespace ulno_decrypt::args
