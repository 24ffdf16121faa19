/*
 * Registers one command that hands over the run left behind by an earlier process; the shared flag
 * is tested before the marker is touched, because taking the marker also deletes it.
 */
#include "run_report/commands.h"

#include "run_report/interrupted_run.h"

namespace run_report {

void register_commands(bridge::CommandRegistry& registry,
                       std::shared_ptr<std::atomic<bool>> running) {
  // The handler captures its own shared_ptr, which keeps the flag alive as long as the handler.
  registry.add("take_interrupted_run", bridge::CommandMode::main_thread,
               [running](core::Json) -> boost::asio::awaitable<bridge::CommandReply> {
                 if (running->load()) co_return core::OrderedJson(nullptr);
                 auto run = take_interrupted(running_marker_path());
                 co_return run ? to_json(*run) : core::OrderedJson(nullptr);
               });
}

}  // namespace run_report
