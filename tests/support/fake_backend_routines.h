// The backend's routines and runs endpoints on a FakeBackend, for tests of the program's run
// pickup: a queue of runs that GET /api/computer/runs/next hands out (holding the request open up
// to its `wait` seconds until one is queued, and passing over runs whose origin is in `hold`),
// POST /api/computer/runs/claim, PATCH /api/computer/runs/<id>, and the routines with their runs.
// Every request stays in the backend's log with its body.
//
//   test::FakeBackend backend;
//   test::FakeRoutines routines(backend);
//   routines.queue_run({{"id", "run-1"}, {"prompt", "Print the list"}});
//   routines.wait_for_reports(2);   // PATCH /api/computer/runs/run-1 twice
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_backend.h"

namespace test {

struct RunReport {
  std::string run_id;  // as it came in the path, decoded
  std::string body;
};

class FakeRoutines {
 public:
  explicit FakeRoutines(FakeBackend& backend);

  // Queues `run` (an object with at least "id" and "prompt"; the rest is filled in as the backend
  // would) and hands it to a poll held open, if any.
  void queue_run(core::Json run);
  // A routine the backend keeps (an object with at least "id"), with its own endpoints.
  void add_routine(core::Json routine);
  // The runs as they stand now, by id.
  core::Json run(const std::string& id) const;

  // Every PATCH of a run, in arrival order.
  std::vector<RunReport> reports() const;
  bool wait_for_reports(std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The targets of every GET /api/computer/runs/next, in arrival order.
  std::vector<std::string> polls() const;

  struct State;

 private:
  FakeBackend& backend_;
  std::shared_ptr<State> state_;
};

}  // namespace test
