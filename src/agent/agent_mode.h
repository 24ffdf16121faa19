// Where a run works: on the user's screen ("computer", Take over) or only inside the agent's own
// Chrome window ("browser", Background).
#pragma once

namespace agent {

enum class AgentMode { computer, browser };

}  // namespace agent
