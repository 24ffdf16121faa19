// A forward proxy on 127.0.0.1 for tests that only tunnels: it answers CONNECT host:port with 200
// and then passes bytes both ways; any other request gets 405. It records every tunnel asked for
// and the Proxy-Authorization each request carried, and counts every connection it accepted.
// Names given to `route` stand for an address, as the proxy's own name service would have them:
// a client reaches a test server on a loopback address through the proxy under such a name
// (loopback addresses themselves are never proxied). Runs on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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
  // Every connection accepted, whatever it asked for.
  std::size_t connections() const;
  // A tunnel to `name` goes to `address` instead (the port as asked for).
  void route(std::string name, std::string address);

  struct State;
  struct Runner;

 private:
  std::unique_ptr<Runner> runner_;
  std::shared_ptr<State> state_;
};

}  // namespace test
