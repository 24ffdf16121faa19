// A plain X window of the test process itself, mapped and raised, standing in for the program's
// own windows in front of the app a test targets.
#pragma once

namespace test {

class OwnWindow {
 public:
  // Opens the display of $DISPLAY and maps the window; `shown()` is false when that failed.
  OwnWindow();
  ~OwnWindow();
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;

  bool shown() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace test
