// The workspace tools client wired to the backend session: each attempt is one signed-in POST to
// "/api/computer/mcp".
#pragma once

#include <memory>

#include "marrowlight/marrowlight_tools.h"

namespace backend {
class Backend;
}

namespace marrowlight {

inline constexpr std::string_view kMcpPath = "/api/computer/mcp";

// One attempt over the session: the failure texts and retry classes of the workspace endpoint.
RpcPost backend_rpc_post(std::shared_ptr<backend::Backend> backend);

// The tool set of a new run: empty catalogue, the detected time zone, no thread id, and the given
// read-only test (the risk policy's) deciding which calls may be repeated.
MarrowlightTools empty_tools(std::shared_ptr<backend::Backend> backend, ReadOnlyTest read_only,
                             core::Clock& clock = core::real_clock());

}  // namespace marrowlight
