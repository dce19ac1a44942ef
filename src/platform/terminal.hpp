// Credential input: a terminal line read with echo off, or standard input
// read to its end. The bytes live only in wiping buffers.
#pragma once

#include <string_view>

#include "base/secret.hpp"
#include "platform/fs.hpp"

namespace ulno::platform {

bool stdin_is_terminal();

// The most credential input either reader takes. Longer input fails with
// IoKind::InvalidData, kCredentialTooLong, without being read further, so
// that endless input ends the read.
inline constexpr std::size_t kMaxCredentialBytes = 65536;
inline constexpr std::string_view kCredentialTooLong = "credential is longer than 65536 bytes";

// Writes prompt to standard error, switches echo off on standard input, reads
// one line and restores the terminal, then writes "\n" to standard error in
// place of the unechoed Enter. The line is returned without its "\n"; end of
// input after some bytes ends the line too. Echo is restored on every path.
// For the time of the read the cancel signals (process.hpp) raise the cancel
// flag instead of ending the process, and a raised flag ends the read with
// EINTR (also one raised before the call); a stop (SIGTSTP) hands back an
// echoing terminal and, on SIGCONT, the read goes on with echo off. Signals
// that were ignored stay ignored; the old dispositions come back afterwards.
// Fails with an IoError when standard input is not a terminal, on EINTR as
// above, with IoKind::UnexpectedEof when input ends before any byte, and
// when the line passes kMaxCredentialBytes.
IoResult<base::SecretBytes> read_password_line(std::string_view prompt);

// Reads all of standard input. Fails with IoKind::InvalidData (text "stream
// did not contain valid UTF-8") when the bytes are not UTF-8, and when they
// pass kMaxCredentialBytes; with EINTR once the cancel flag is raised
// (read_unless_cancelled, process.hpp).
IoResult<base::SecretBytes> read_stdin_to_end();

}  // namespace ulno::platform
