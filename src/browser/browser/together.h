// Several DevTools requests in flight at once: runs every operation on the caller's executor and
// waits until all have finished (the first exception, if any, is rethrown after that).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace browser {

boost::asio::awaitable<void> together(std::vector<boost::asio::awaitable<void>> operations);

}  // namespace browser
