// Process services: the start routine, environment, current folder, process
// id, the temporary folder and random version 4 UUIDs.
#pragma once

#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace ulno::platform {

// Reopens closed standard streams on /dev/null, ignores SIGPIPE and installs
// a stack-overflow guard: an alternate signal stack and a SIGSEGV/SIGBUS
// handler that writes "ulno-decrypt: fatal: stack overflow or invalid memory
// access" to standard error and lets the signal end the process with its
// default action. Call first thing in main, before any thread starts.
void start_process();

std::optional<std::string> env(const char* name);
IoResult<Path> current_dir();
unsigned long process_id();
// $TMPDIR when set and not empty, else "/tmp".
Path temp_dir();
// A fresh random version 4 UUID in lower-case hyphenated form.
std::string random_uuid_v4();

// Writes all of text to a file descriptor, retrying on EINTR; errors ignored.
void write_fd(int fd, std::string_view text);

}  // namespace ulno::platform
