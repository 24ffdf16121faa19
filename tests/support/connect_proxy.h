// A forward proxy on 127.0.0.1 for tests that only tunnels: it answers CONNECT host:port with 200
// and then passes bytes both ways; any other request gets 405. It records every tunnel asked for
// and the Proxy-Authorization each request carried. Runs on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string url() const;

  struct Tunnel {
    std::string target;         // "host:port" as asked for
    std::string authorization;  // the Proxy-Authorization field, empty when none
  };
  std::vector<Tunnel> tunnels() const;

  struct State;
  struct Runner;

 private:
  std::unique_ptr<Runner> runner_;
  std::shared_ptr<State> state_;
};

}  // namespace test
