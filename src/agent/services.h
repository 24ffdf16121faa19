// The run's seams over the program's own services: the approval gate with the cloud judge, and
// the shell tool.
#pragma once

#include <memory>

#include "agent/seams.h"
#include "approvals/approvals.h"
#include "backend/session.h"

namespace agent {

// The approvals state's gate, judged by the backend's decider; approval requests are announced
// on the run's event sink.
std::shared_ptr<ToolGate> approvals_gate(std::shared_ptr<approvals::Approvals> approvals,
                                         std::shared_ptr<backend::Backend> backend);

// The shell tool over one `bash::BashExecutor`.
std::shared_ptr<Shell> bash_shell();

}  // namespace agent
