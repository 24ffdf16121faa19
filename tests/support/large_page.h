// A page far too large to read whole, for the page driver's tests and benchmark: about 40 MB,
// 120,000 labelled fields in divs nested 2,000 deep, with a small form at its top.
#pragma once

#include <string>

namespace test {

inline std::string large_register_page() {
  std::string html =
      "<!doctype html><title>Large register</title><body><h1>Ward register</h1>"
      "<form><label for=mrn>Record number</label><input id=mrn name=mrn>"
      "<label for=ward>Ward name</label><input id=ward name=ward>"
      "<button type=submit>Look up</button></form>";
  html.reserve(41'000'000);
  const std::string note(285, 'x');
  int entry = 0;
  for (int level = 0; level < 2000; ++level) {
    html += "<div>";
    for (int i = 0; i < 60; ++i, ++entry) {
      const std::string n = std::to_string(entry);
      html += "<label>Entry " + n + " <input name=f" + n + " data-note=" + note + "></label>";
    }
  }
  for (int level = 0; level < 2000; ++level)
    html += "</div>";
  return html + "</body>";
}

}  // namespace test
