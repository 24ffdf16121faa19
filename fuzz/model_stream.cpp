// The streamed model reply reader. The first byte picks where the body is cut into two chunks,
// so events split across reads are exercised too.
#include <algorithm>

#include "api/stream.h"
#include "core/clock.h"
#include "harness.h"

int main() {
  core::RealClock clock;
  return fuzz::run_inputs([&](std::string_view input) {
    if (input.empty()) return;
    const std::size_t cut = static_cast<unsigned char>(input[0]) % input.size();
    const std::string_view body = input.substr(1);
    std::size_t events = 0;
    api::StreamReader reader([&](api::StreamEvent) { ++events; }, clock, clock.now());
    if (reader.feed(body.substr(0, std::min(cut, body.size())))) {
      (void)reader.feed(body.substr(std::min(cut, body.size())));
    }
    (void)reader.take_blocks();
  });
}
