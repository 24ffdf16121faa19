// The computer tool's full-screen screenshot of a 2560x1600 screen (XShm capture, nearest resize
// to 1280x800, JPEG quality 60, Base64) side by side with the C floor (the same steps in plain C
// in this process: one reused XShm image, the same nearest resize, libjpeg-turbo, Base64) in
// interleaved pairs, and with ImageMagick's `import -window root` resized to the same size and
// quality (a whole process per shot); and the settle check between two frames (a capture sampled
// to 96x60 and compared with the previous one). Starts its own 2560x1600 Xvfb with the GTK
// fixture's grid on it, and stops both at the end.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

// jpeglib.h uses FILE without including stdio.h.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "computer/control.h"
#include "computer/frame.h"
#include "core/log.h"
#include "linux_x11/x11_screen.h"
#include "support/build_paths.h"

namespace {

std::shared_ptr<platform::Screen> g_screen;

void OurScreenshot(benchmark::State& state) {
  auto control = computer::ComputerControl::open(g_screen);
  if (!control) {
    state.SkipWithError(control.error().display().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto shot = control->take_screenshot();
    if (!shot) {
      state.SkipWithError(shot.error().display().c_str());
      return;
    }
    bytes = shot->size();
  }
  state.counters["base64_bytes"] = static_cast<double>(bytes);
}

// The floor: what a lean C program pays for the same screenshot, everything made once and
// reused as a program taking screenshots in a loop would: the shared-memory image, the
// compressor, the JPEG and Base64 buffers, and the source column of each output column. Each
// output row is sampled straight from the captured image into one small row of blue-green-red-x
// pixels, which libjpeg-turbo converts to its own colours as it reads them: no RGB copy of the
// picture and no division per pixel.
class CFloor {
 public:
  CFloor() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    image_ =
        XShmCreateImage(display_, DefaultVisual(display_, screen),
                        static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                        &info_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (image_ == nullptr) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height_,
                         IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    shmctl(info_.shmid, IPC_RMID, nullptr);
    XShmAttach(display_, &info_);
    XSync(display_, False);
    const int w = computer::kModelWidth;
    columns_.resize(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
      columns_[x] = static_cast<std::uint32_t>(static_cast<std::int64_t>(x) * width_ / w);
    row_.resize(static_cast<std::size_t>(w));
    jpeg_.resize(1 << 20);
    cinfo_.err = jpeg_std_error(&error_);
    jpeg_create_compress(&cinfo_);
    cinfo_.image_width = static_cast<JDIMENSION>(w);
    cinfo_.image_height = static_cast<JDIMENSION>(computer::kModelHeight);
    cinfo_.input_components = 4;
    cinfo_.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, computer::kScreenshotQuality, TRUE);
  }
  ~CFloor() {
    jpeg_destroy_compress(&cinfo_);
    if (image_ != nullptr) {
      XShmDetach(display_, &info_);
      shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  CFloor(const CFloor&) = delete;
  CFloor& operator=(const CFloor&) = delete;

  // The Base64 text's length, 0 when the capture failed.
  std::size_t shot() {
    if (image_ == nullptr ||
        !XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes))
      return 0;
    const int w = computer::kModelWidth, h = computer::kModelHeight;
    // The buffer is large enough for any shot of this size at this quality; libjpeg-turbo would
    // grow it (and hand back a new one) if not.
    unsigned char* jpeg = jpeg_.data();
    unsigned long size = jpeg_.size();
    jpeg_mem_dest(&cinfo_, &jpeg, &size);
    jpeg_start_compress(&cinfo_, TRUE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      const auto* source = reinterpret_cast<const std::uint32_t*>(
          image_->data +
          static_cast<std::size_t>(static_cast<std::int64_t>(cinfo_.next_scanline) * height_ / h) *
              image_->bytes_per_line);
      std::uint32_t* out = row_.data();
      for (int x = 0; x < w; ++x)
        out[x] = source[columns_[x]];
      JSAMPROW row = reinterpret_cast<JSAMPROW>(row_.data());
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    const std::size_t length = base64(jpeg, size);
    if (jpeg != jpeg_.data()) std::free(jpeg);
    return length;
  }

 private:
  std::size_t base64(const unsigned char* in, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    text_.resize((size + 2) / 3 * 4);
    char* out = text_.data();
    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
      const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
      *out++ = kAlphabet[v >> 18];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = kAlphabet[(v >> 6) & 63];
      *out++ = kAlphabet[v & 63];
    }
    if (i < size) {
      const unsigned v = (in[i] << 16) | (i + 1 < size ? in[i + 1] << 8 : 0);
      *out++ = kAlphabet[v >> 18];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
      *out++ = '=';
    }
    return text_.size();
  }

  Display* display_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> columns_;
  std::vector<std::uint32_t> row_;
  std::vector<unsigned char> jpeg_;
  jpeg_compress_struct cinfo_{};
  jpeg_error_mgr error_{};
  std::string text_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Ours and the floor in interleaved pairs (floor, ours, floor, ours, ...), so that a change in
// the machine's load falls on both alike; the medians and their ratio are the counters.
void ScreenshotPairs(benchmark::State& state) {
  auto control = computer::ComputerControl::open(g_screen);
  if (!control) {
    state.SkipWithError(control.error().display().c_str());
    return;
  }
  CFloor floor;
  std::vector<double> ours_ms, floor_ms;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = Clock::now();
    if (floor.shot() == 0) {
      state.SkipWithError("the floor's capture failed");
      return;
    }
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    auto shot = control->take_screenshot();
    if (!shot) {
      state.SkipWithError(shot.error().display().c_str());
      return;
    }
    ours_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["ours_ms"] = median(ours_ms);
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["ratio"] = median(ours_ms) / median(floor_ms);
}

void ImportAndResize(benchmark::State& state) {
  const std::string command =
      "import -window root -resize '1280x800!' -quality 60 jpeg:/dev/null 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("import failed");
      return;
    }
  }
}

void SettleCheck(benchmark::State& state) {
  auto previous = computer::capture_frame(*g_screen);
  if (!previous) {
    state.SkipWithError("no frame");
    return;
  }
  for (auto _ : state) {
    auto frame = computer::capture_frame(*g_screen);
    benchmark::DoNotOptimize(computer::frames_alike(*previous, *frame));
    previous = std::move(frame);
  }
}

double fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// The best of several repeats: on a shared machine the slow ones measure the neighbours.
BENCHMARK(OurScreenshot)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();
BENCHMARK(ScreenshotPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportAndResize)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Iterations(2)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();
BENCHMARK(SettleCheck)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();

pid_t start(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  core::set_log_sink([](core::LogStream, const std::string&) {});
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t xvfb = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2560x1600x24",
                      "-nolisten", "tcp"});
  ::close(fds[1]);
  std::string number;
  for (char c = 0; ::read(fds[0], &c, 1) == 1 && c != '\n';)
    number += c;
  ::close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return 1;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  pid_t grid = start({test::kAxFixture.c_str(), "--grid"});
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the grid draws; nothing is timed yet
  g_screen = linux_x11::make_x11_screen();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_screen.reset();
  for (pid_t pid : {grid, xvfb}) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}
