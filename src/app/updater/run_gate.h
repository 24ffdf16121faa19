#pragma once

namespace updater {

// What the checks need of the running program's state: whether a run is active, and the
// exclusion between an install and a run (the program's state implements it).
class RunGate {
 public:
  virtual ~RunGate() = default;
  virtual bool is_running() const = 0;
  // Begins an install only while no run is running or admitted; no run is admitted until
  // end_install.
  virtual bool try_begin_install() = 0;
  virtual void end_install() = 0;
};

}  // namespace updater
