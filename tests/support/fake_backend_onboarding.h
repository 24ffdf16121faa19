// The backend's setup-progress and usage-report endpoints on a FakeBackend: setup steps kept per
// account and per device, every PATCH and every usage-report body recorded.
//
//   test::FakeBackend backend;
//   test::FakeOnboardingBackend onboarding(backend);   // GET/PATCH /api/computer/onboarding,
//                                                      // POST /api/computer/telemetry
//   onboarding.set_first_task("run-1");
//   ... the program or page talks to backend.url() ...
//   onboarding.patches(); onboarding.telemetry();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_backend.h"

namespace test {

class FakeOnboardingBackend {
 public:
  // Installs the three routes; the device id the backend files this computer under is
  // `device_id`.
  explicit FakeOnboardingBackend(FakeBackend& backend, std::string device_id = "device-1");

  // {steps, devices, firstTask?, awaitingApproval?} as the backend keeps it.
  core::Json state() const;
  void set_state(core::Json state);
  // This computer's setup as the backend keeps it once the setup guide is done, so a page goes
  // straight to its work.
  void keep_setup_done();
  void set_first_task(std::string run_id);
  // Answered by GET and PATCH in place of the state (e.g. 503); 200 answers normally.
  void set_status(int status);

  // Every PATCH body and every usage-report body, parsed, in arrival order.
  std::vector<core::Json> patches() const;
  std::vector<core::Json> telemetry() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test
