// The user-interface thread: windows and web views are touched only there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace platform {

class MainThread {
 public:
  virtual ~MainThread() = default;

  // Queues `work` to run on the main thread; returns at once. Safe from any thread.
  virtual void post(std::function<void()> work) = 0;

  // Whether the calling thread is the main thread.
  virtual bool is_current() const = 0;

  // Whether the main loop has ended: work posted from now on never runs.
  virtual bool ended() const { return false; }

  // Runs `work` on the main thread and waits for it; runs it at once on the main thread itself
  // (waiting there would wait forever). Once the main loop has ended (the program quits while a
  // run still captures the screen) the work is dropped and the caller goes on without it.
  void run_and_wait(std::function<void()> work);
};

// Connects to the display. Fails with the toolkit's reason when there is none.
core::Result<void> init_ui();

// The main thread of the toolkit's main loop (call after init_ui).
std::unique_ptr<MainThread> make_main_thread();

// Runs the main loop on the calling thread until quit_ui_loop, SIGINT or SIGTERM.
void run_ui_loop();
void quit_ui_loop();

}  // namespace platform
