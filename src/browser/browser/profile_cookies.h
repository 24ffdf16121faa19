// The cookies of the agent's Chrome profile: which sites hold some (read from a private copy of
// the profile's cookie database), and removing one site's cookies, through the running Chrome
// when it runs and from the file when it does not.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "devtools/connection.h"

namespace browser {

// The profile's cookie database, inside a Chrome user-data folder.
inline constexpr std::string_view kCookieFile = "Default/Cookies";

inline constexpr std::string_view kHostsQuery =
    "SELECT host_key FROM cookies GROUP BY host_key ORDER BY MAX(last_access_utc) DESC";
inline constexpr std::string_view kDeleteHostQuery =
    "DELETE FROM cookies WHERE host_key = ?1 OR host_key = ?2";

// The sites of the cookie database at `database`, the most recently used first, each without
// its leading dots and listed once. The database is read from a copy in a folder of its own
// (owner-only, unique to the call, removed on every path), since Chrome keeps the file locked
// while it runs. Empty when it cannot be copied or read.
std::vector<std::string> cookie_sites(const std::filesystem::path& database);

// Deletes, in the database file itself (one transaction), the cookies stored under `domain`
// and under "." + `domain`; the database's error text when that fails. The file must not be in
// use by a running Chrome.
core::Result<void> delete_site_cookies(const std::filesystem::path& database,
                                       std::string_view domain);

// The same through a running browser: reads its cookies (Storage.getCookies) and deletes those
// whose domain is `domain` or "." + `domain`, one by one by name, domain and path. The number
// deleted, or the browser's error text.
boost::asio::awaitable<std::expected<std::size_t, std::string>> delete_site_cookies_in(
    std::shared_ptr<devtools::Connection> browser, std::string domain);

}  // namespace browser
