// Fixture pages for browser tests, served over HTTP on 127.0.0.1 at a port of the system's
// choosing. A path without a page answers 404.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "net/loopback.h"

namespace test {

class FixturePages {
 public:
  // Serves each path's HTML on `runtime`'s io pool.
  FixturePages(rt::Runtime& runtime, std::map<std::string, std::string> pages);
  ~FixturePages();

  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const;

 private:
  std::unique_ptr<net::LoopbackHttpServer> server_;
};

}  // namespace test
