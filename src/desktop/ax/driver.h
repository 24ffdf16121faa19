// The element driver for native apps: observe, perform and screenshot on one app, each run on
// the blocking pool under the accessibility session's lock, one at a time per session.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ax/app_target.h"
#include "ax/desktop.h"
#include "ax/snapshot.h"
#include "core/error.h"
#include "rt/runtime.h"
#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/ui_action.h"

namespace ax {

// The session every driver of the element tools shares: its references outlive one tool call.
// A body that ends abnormally while holding the lock poisons it for good.
class AxSession {
 public:
  std::mutex mutex;
  AxState state;
  bool poisoned = false;
};

// Carries out one action on the target with the session's references; the outcome text or an
// error. The driver pauses after a success.
using PerformAction = std::function<core::Result<std::string>(
    Desktop&, AxState&, const AppTarget&, const ui_snapshot::UiAction&, bool computer_mode)>;

// The whole screen without the program's panels as Base64 JPEG, 1280 by 800 like the space the
// model clicks in; or the capture's error text.
using ScreenCapture = std::function<std::expected<std::string, std::string>()>;

// The app's frontmost ordinary window as Base64 JPEG, at most 1280 pixels wide.
core::Result<std::string> capture_app_window(Desktop& desktop, std::int32_t pid);

class AxDriver {
 public:
  // `screen` gives computer mode's screenshots; unset, none can be taken.
  AxDriver(rt::Runtime& runtime, Desktop desktop, std::shared_ptr<AxSession> session,
           AppTarget target, bool computer_mode, PerformAction perform, ScreenCapture screen = {});

  boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> observe();
  // The read after actions: once the app has handled them (see `snapshot_after_input`), with
  // `before` what the model last saw of the target, if anything.
  boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> observe_settled(
      std::optional<ui_snapshot::Snapshot> before);
  boost::asio::awaitable<core::Result<std::string>> perform(const ui_snapshot::UiAction& action);
  // In computer mode the whole screen without the program's panels, the space the model clicks
  // in; in browser mode the target app's window.
  boost::asio::awaitable<core::Result<std::string>> screenshot();

 private:
  template <class T, class Body>
  boost::asio::awaitable<core::Result<T>> run_blocking(Body body);

  rt::Runtime& runtime_;
  Desktop desktop_;
  std::shared_ptr<AxSession> session_;
  AppTarget target_;
  bool computer_mode_;
  PerformAction perform_;
  ScreenCapture screen_;
};

}  // namespace ax
