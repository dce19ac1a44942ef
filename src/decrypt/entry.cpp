// The process entry: the start routine, then the main routine, whose result
// is the 8-bit exit status.
#include <string>
#include <vector>

#include "decrypt/main.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  ulno::platform::tune_heap();
  ulno::platform::start_process();
  std::vector<std::string> args;
  if (argc > 1) {
    args.reserve(static_cast<std::size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  }
  return ulno_decrypt::main(args) & 0xff;
}
