// The approval gate over the approvals state, with the backend's decider as the cloud judge.
#pragma once

#include <memory>

#include "approvals/approvals.h"
#include "approvals/tool_gate.h"
#include "backend/session.h"

namespace agent {

// The approvals state's gate, judged by the backend's decider; approval requests are announced
// on the run's event sink.
std::shared_ptr<approvals::ToolGate> approvals_gate(std::shared_ptr<approvals::Approvals> approvals,
                                                    std::shared_ptr<backend::Backend> backend);

}  // namespace agent
