// The streamed model reply reader. The first byte picks where the body is cut into two chunks,
// so events split across reads are exercised too.
#include "api/stream.h"
#include "core/clock.h"
#include "stdin_input.h"

int main() {
  std::string input = fuzz::read_stdin();
  if (input.empty()) return 0;
  const std::size_t cut = static_cast<unsigned char>(input[0]) % input.size();
  const std::string_view body = std::string_view(input).substr(1);
  core::RealClock clock;
  std::size_t events = 0;
  api::StreamReader reader([&](api::StreamEvent) { ++events; }, clock, clock.now());
  if (reader.feed(body.substr(0, std::min(cut, body.size())))) {
    (void)reader.feed(body.substr(std::min(cut, body.size())));
  }
  auto blocks = reader.take_blocks();
  return blocks.size() > 1'000'000 ? 1 : 0;
}
