// The element-driver interface: one driver value is bound to one target (a native app or a
// browser tab) for one element-tool call. The executor is written once as a template over this
// concept; there is no virtual dispatch.
#pragma once

#include <concepts>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"
#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/ui_action.h"

namespace ui_snapshot {

template <class D>
concept UiDriver = requires(D& driver, const UiAction& action) {
  // Reads the target: begins the driver's reference registry with the snapshot's key, walks the
  // target and assigns references.
  { driver.observe() } -> std::same_as<boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>>>;
  // Carries out one action, resolving its references against the numbering of the driver's last
  // observation (never beginning the registry). The text says how it went, empty for plain
  // success. An unresolvable reference fails with the registry's "unknown ref" message, a
  // vanished element with a message containing "no longer exists".
  { driver.perform(action) } -> std::same_as<boost::asio::awaitable<core::Result<std::string>>>;
  // An image of the target: standard padded Base64 of a JPEG at most 1280 pixels wide.
  { driver.screenshot() } -> std::same_as<boost::asio::awaitable<core::Result<std::string>>>;
};

}  // namespace ui_snapshot
