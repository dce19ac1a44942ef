// The settings of the call-refusing fixture (refuse_call.cpp): as this
// process's environment for a scope (a unit test, whose program links the
// fixture), or as environment entries for a child that preloads it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ulno_test {

// "ULNO_REFUSE_CALL=<call>", "ULNO_REFUSE_UNDER=<under>",
// "ULNO_REFUSE_ERRNO=<error>": `call` refused with `error` for paths at or
// below `under` (give it in the form the system reports: no links on the way).
inline std::vector<std::string> refuse_call_environment(std::string_view call,
                                                        std::string_view under, int error) {
  return {"ULNO_REFUSE_CALL=" + std::string(call), "ULNO_REFUSE_UNDER=" + std::string(under),
          "ULNO_REFUSE_ERRNO=" + std::to_string(error)};
}

// A file system at `under` that reports names of up to `reported` bytes and
// refuses to make one longer than `enforced` with `error`.
inline std::vector<std::string> long_names_environment(std::string_view under, std::size_t reported,
                                                       std::size_t enforced,
                                                       int error = ENAMETOOLONG) {
  std::vector<std::string> env = refuse_call_environment("long-names", under, error);
  env.push_back("ULNO_NAME_MAX=" + std::to_string(reported) + "," + std::to_string(enforced));
  return env;
}

// Sets the settings in this process's environment; removes them on
// destruction. REQUIRES: no other thread reads the environment meanwhile.
class RefuseCall {
 public:
  explicit RefuseCall(const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
      const std::size_t eq = entry.find('=');
      names_.push_back(entry.substr(0, eq));
      ::setenv(names_.back().c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  RefuseCall(std::string_view call, std::string_view under, int error)
      : RefuseCall(refuse_call_environment(call, under, error)) {}
  ~RefuseCall() {
    for (const std::string& name : names_) ::unsetenv(name.c_str());
  }
  RefuseCall(const RefuseCall&) = delete;
  RefuseCall& operator=(const RefuseCall&) = delete;

 private:
  std::vector<std::string> names_;
};

}  // namespace ulno_test
