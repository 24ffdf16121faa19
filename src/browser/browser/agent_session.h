// The browser as a run sees it: a connected client behind the run's session interface, and the
// connector the run calls when its slot holds no client.
#pragma once

#include <memory>

#include "browser/agent_chrome.h"
#include "browser/connect.h"
#include "browser/session.h"

namespace browser {

// `chrome` must outlive the connector (the program keeps one for its whole life).
std::shared_ptr<BrowserConnector> make_connector(std::shared_ptr<AgentChrome> chrome,
                                                 ConnectOptions options = {});

// One connected client as a run's session.
std::unique_ptr<BrowserSession> as_session(std::unique_ptr<BrowserClient> client);

}  // namespace browser
