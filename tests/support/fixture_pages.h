// Fixture pages for browser tests, served over HTTP on 127.0.0.1 at a port of the system's
// choosing. A path without a page answers 404. Every request is recorded (a form's submission
// can be checked), and a path can be made slow: its response headers wait that long.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/loopback.h"

namespace test {

class FixturePages {
 public:
  // Serves each path's HTML on `runtime`'s io pool.
  FixturePages(rt::Runtime& runtime, std::map<std::string, std::string> pages,
               std::map<std::string, std::chrono::milliseconds> delays = {});
  ~FixturePages();

  // "http://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const;
  // The requests received so far, in arrival order.
  std::vector<net::ServerRequest> received() const;

  struct Log {
    mutable std::mutex mutex;
    std::vector<net::ServerRequest> requests;
  };

 private:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::unique_ptr<net::LoopbackHttpServer> server_;
};

}  // namespace test
