// One valid element of each preference list (colour groups, paired
// extensions, saved views) for the list readers' tests. `extra` members go
// into the element so that a test can add an unread member or override a
// read one:
//
//   group(R"("id":1)")
//   {"id":1,"id":"g","name":"n","color":"#fff","enabled":true,"filter":{"kind":"all"}} ext()
//   {"extension_id":"e","token_value":"t","revoked":false} view(R"("x":1)")
//   {"id":"v","x":1,"name":"n","view_type":"list","filters":{"kind":"all"}}
#pragma once

#include <string>
#include <string_view>

namespace ulno_test::preference_items {

// A colour group with `extra` members placed first (so they win over the
// defaults that follow).
inline std::string group(std::string_view extra = "") {
  std::string s = "{";
  if (!extra.empty()) s.append(extra).append(",");
  return s + R"("id":"g","name":"n","color":"#fff","enabled":true,"filter":{"kind":"all"}})";
}

// A paired extension with `extra` members placed first (so they win).
inline std::string ext(std::string_view extra = "") {
  std::string s = "{";
  if (!extra.empty()) s.append(extra).append(",");
  return s + R"("extension_id":"e","token_value":"t","revoked":false})";
}

// A minimal saved view with `extra` members inserted after "id".
inline std::string view(std::string_view extra = "") {
  std::string s = "{\"id\":\"v\"";
  if (!extra.empty()) s.append(",").append(extra);
  return s + ",\"name\":\"n\",\"view_type\":\"list\",\"filters\":{\"kind\":\"all\"}}";
}

}  // namespace ulno_test::preference_items
