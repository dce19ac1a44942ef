// The settings of the call-refusing fixture (refuse_call.cpp): as this
// process's environment for a scope (a unit test, whose program links the
// fixture), or as environment entries for a child that preloads it.
#pragma once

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

// Sets the settings in this process's environment; removes them on
// destruction. REQUIRES: no other thread reads the environment meanwhile.
class RefuseCall {
 public:
  RefuseCall(std::string_view call, std::string_view under, int error) {
    for (const std::string& entry : refuse_call_environment(call, under, error)) {
      const std::size_t eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  ~RefuseCall() {
    for (const char* name : {"ULNO_REFUSE_CALL", "ULNO_REFUSE_UNDER", "ULNO_REFUSE_ERRNO"})
      ::unsetenv(name);
  }
  RefuseCall(const RefuseCall&) = delete;
  RefuseCall& operator=(const RefuseCall&) = delete;
};

}  // namespace ulno_test
