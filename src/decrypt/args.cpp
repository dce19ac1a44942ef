// Argument parsing and the usage text.
#include "decrypt/args.hpp"

#include "base/quote.hpp"

#include <vector>

#include "decrypt/destination.hpp"

namespace ulno_decrypt::args {

// Printed with one line feed added: on standard output for help (status 0), and on standard error
// after a parse error message and a blank line (status 2).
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

// Ill-formed UTF-8 becomes U+FFFD first, which meets quote_debug's requirement of valid UTF-8, so
// a stray 0xFF byte shows as the replacement character and a tab as \t.
std::string quoted(std::string_view arg) {
  return ulno::base::quote_debug(destination::display_text(arg));
}

std::expected<Args, std::string> parse(std::span<const std::string> args) {
  Args out;
  std::vector<const std::string*> positional;
  for (const std::string& a : args) {
    // Help is only noted and the loop goes on, so an unknown option still fails: "--help --x"
    // yields "unknown option", while "--help a b c" yields help.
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
      // These are pointers into args, copied out only after the count is checked.
      positional.push_back(&a);
    }
  }
  if (out.help) return out;
  // Three positionals, say "a b c", give "got 3 argument(s)".
  if (positional.size() != 2) {
    return std::unexpected("expected <vault-or-backup> and <out-dir>, got " +
                           std::to_string(positional.size()) + " argument(s)");
  }
  out.input = *positional[0];
  out.out_dir = *positional[1];
  return out;
}

}  // namespace ulno_decrypt::args
