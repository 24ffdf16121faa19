/*
 * Serves a fixed table of pages from a loopback server whose handler logs the request, waits if
 * the path is listed as slow, then answers with the page or a 404. The handler shares the tables
 * and the log by shared_ptr instead of reaching through the object, so a request still waiting
 * does not depend on the FixturePages members.
 */
#include "support/fixture_pages.h"

#include <stdexcept>

#include "rt/time.h"

namespace test {

namespace asio = boost::asio;

FixturePages::FixturePages(rt::Runtime& runtime, std::map<std::string, std::string> pages,
                           std::map<std::string, std::chrono::milliseconds> delays) {
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(pages));
  auto slow =
      std::make_shared<const std::map<std::string, std::chrono::milliseconds>>(std::move(delays));
  auto log = log_;
  auto started = net::LoopbackHttpServer::start(
      runtime,
      [shared, slow, log](net::ServerRequest request) -> asio::awaitable<net::ServerResponse> {
        // The query is cut off for the lookup: "/form?ward=3" finds "/form". Without a '?', find
        // gives npos and the whole target stays.
        const std::string path = request.target.substr(0, request.target.find('?'));
        {
          // Logged before the delay, so a test sees a slow request while its reply is pending; the
          // block frees the mutex before the co_await.
          std::lock_guard lock(log->mutex);
          log->requests.push_back(request);
        }
        if (auto delay = slow->find(path); delay != slow->end()) {
          auto waiting = rt::sleep_real(delay->second);
          co_await std::move(waiting);
        }
        net::ServerResponse response;
        auto page = shared->find(path);
        if (page == shared->end()) {
          response.status = 404;
          response.body = "not found";
          co_return response;
        }
        response.headers.set("Content-Type", "text/html; charset=utf-8");
        response.body = page->second;
        co_return response;
      });
  if (!started) throw std::runtime_error("fixture pages: " + started.error().display());
  server_ = std::move(*started);
}

FixturePages::~FixturePages() {
  if (server_) server_->stop();
}

std::string FixturePages::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
}

std::vector<net::ServerRequest> FixturePages::received() const {
  std::lock_guard lock(log_->mutex);
  return log_->requests;
}

}  // namespace test
