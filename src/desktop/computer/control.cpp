/*
 * Carries out computer actions on a platform::Screen: perform_action picks a branch by the
 * action's name, and the branch either sends pointer and key input or returns a screenshot as
 * Base64 JPEG. Points and regions arrive in the model's coordinates and are scaled to the
 * monitor's pixels first. open must succeed before anything else, as it measures the monitor and
 * builds the shared State. That State remembers the modifiers and buttons left down between steps,
 * so a caller that holds keys has to end with release_held_keys. Platform errors are turned into
 * ComputerError on the way out.
 */
#include "computer/control.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "computer/screenshot_jpeg.h"
#include "core/codec.h"
#include "core/image.h"
#include "core/text.h"
#include "keys/chord.h"
#include "keys/post.h"

namespace computer {

// `mutex` guards `held`, `buttons` and `paste`. `screen` and `clock` are set in open before the
// state is shared and are read without the lock. The clock is not owned and must outlive the
// state.
struct ComputerControl::State {
  std::shared_ptr<platform::Screen> screen;
  core::Clock* clock = nullptr;
  std::mutex mutex;
  // In the order pressed, one entry per successful hold_key, so a modifier held twice is released
  // twice.
  std::vector<platform::Modifier> held;
  // Buttons a step left down ("left_mouse_down" without its "left_mouse_up" yet).
  std::vector<platform::MouseButton> buttons;
  // While empty, long texts are typed like short ones.
  PasteHook paste;
};

namespace {

using platform::Modifier;
using platform::MouseButton;

// Drops the fraction toward zero (3.9 gives 3, -3.9 gives -3) and pins values beyond 32 bits to
// the nearest limit, because casting an out-of-range double to an integer is undefined.
std::int32_t saturate(double value) {
  // Only NaN differs from itself; it must be caught here, since it would pass both limit checks
  // below and reach the cast.
  if (!(value == value)) return 0;
  value = std::trunc(value);
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Multiplies before dividing, in double, so the product cannot overflow 32 bits. Model 641 on a
// 1366 pixel side with a model side of 1280 gives 684.07, hence 684.
std::int32_t scale(std::int32_t model, std::int32_t size, std::int32_t model_size) {
  return saturate(static_cast<double>(model) * static_cast<double>(size) /
                  static_cast<double>(model_size));
}

// cmd means Control on this desktop, as it does in the app's own chords (copy is Ctrl+C).
std::optional<Modifier> modifier_named(std::string_view lower) {
  // Expects lower-case input, which both callers prepare. This folding serves click and hold_key;
  // parse_computer_chord keeps cmd and ctrl as separate flags.
  if (lower == "cmd" || lower == "meta" || lower == "super" || lower == "command" ||
      lower == "ctrl" || lower == "control")
    return Modifier::Control;
  if (lower == "alt" || lower == "option") return Modifier::Alt;
  if (lower == "shift") return Modifier::Shift;
  // The callers differ here: click skips an unknown part, while hold_key reports an error.
  return std::nullopt;
}

// Names must be in lower case, because the chord is lower-cased before the comparison.
struct NamedKey {
  std::string_view name;
  std::uint16_t code;
};

// Several names may share a code: "delete" and "backspace" are both 51, while "forwarddelete" is
// 117.
constexpr std::array kNamedKeys{
    NamedKey{"up", 126},        NamedKey{"uparrow", 126},    NamedKey{"down", 125},
    NamedKey{"downarrow", 125}, NamedKey{"left", 123},       NamedKey{"leftarrow", 123},
    NamedKey{"right", 124},     NamedKey{"rightarrow", 124}, NamedKey{"enter", 36},
    NamedKey{"return", 36},     NamedKey{"tab", 48},         NamedKey{"space", 49},
    NamedKey{"delete", 51},     NamedKey{"backspace", 51},   NamedKey{"forwarddelete", 117},
    NamedKey{"esc", 53},        NamedKey{"escape", 53},      NamedKey{"home", 115},
    NamedKey{"end", 119},       NamedKey{"pageup", 116},     NamedKey{"pagedown", 121},
    NamedKey{"f1", 122},        NamedKey{"f2", 120},         NamedKey{"f3", 99},
    NamedKey{"f4", 118},        NamedKey{"f5", 96},          NamedKey{"f6", 97},
    NamedKey{"f7", 98},         NamedKey{"f8", 100},         NamedKey{"f9", 101},
    NamedKey{"f10", 109},       NamedKey{"f11", 103},        NamedKey{"f12", 111},
};

// The characters a chord's main key may be: the keys of the US layout's letter, digit and
// punctuation rows, found on the user's layout when posted.
bool chord_character(char32_t c) {
  // Capitals need no range, as the chord was lower-cased: "ctrl+A" means control and "a", without
  // shift.
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::u32string_view(U"',-./;=[]\\`").find(c) != std::u32string_view::npos;
}

// The chord of the computer tool: parts split at "+" and lower-cased but not trimmed; the last
// part that is not a modifier is the key.
std::expected<keys::Chord, ComputerError> parse_computer_chord(std::string_view chord) {
  // "ctrl+shift+t" sets `control` and `shift` and leaves "t" in `main`. A chord of modifiers alone
  // leaves `main` empty and fails below.
  keys::Chord out;
  std::string main;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = chord.find('+', start);
    std::string part = core::to_lower(chord.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (part == "cmd" || part == "meta" || part == "super" || part == "command") {
      out.command = true;
    } else if (part == "alt" || part == "option") {
      out.option = true;
    } else if (part == "ctrl" || part == "control") {
      out.control = true;
    } else if (part == "shift") {
      out.shift = true;
    } else {
      // A later part replaces an earlier one: "a+b" presses b. A trailing plus also counts, so
      // "a+" ends with an empty key and is refused.
      main = std::move(part);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A named key yields a KeyCode and a single character a char32_t; press_key uses that difference
  // to decide whether it needs the keyboard layout.
  for (const auto& named : kNamedKeys) {
    if (main == named.name) {
      out.key = keys::KeyCode{named.code};
      return out;
    }
  }
  std::size_t pos = 0;
  // `pos` ends after the first character, counted in bytes, so comparing it with the size tells
  // whether anything follows, even for a character of several bytes.
  const char32_t first = main.empty() ? 0 : core::next_scalar(main, pos);
  // A key is a named key or one character: "nosuchkey" is not its first letter.
  if (main.empty() || pos != main.size() || !chord_character(first))
    return std::unexpected(ComputerError::input("unknown key: " + main));
  out.key = first;
  return out;
}

}  // namespace

// The reference does not keep the screen alive; the shared state does.
platform::Screen& ComputerControl::screen() const {
  return *state_->screen;
}

core::Clock& ComputerControl::clock() const {
  return *state_->clock;
}

// Counts characters, not bytes. A text of exactly kLongestTypedText characters is still typed.
bool should_paste(std::string_view text) {
  return core::scalar_count(text) > kLongestTypedText;
}

// The monitor measured here is stored in the control and is the base for every later pointer
// position. A monitor without a positive size is refused.
std::expected<ComputerControl, ComputerError> ComputerControl::open(
    std::shared_ptr<platform::Screen> screen, core::Clock& clock) {
  auto monitor = screen->main_monitor();
  if (!monitor) return std::unexpected(ComputerError::screenshot(monitor.error().message()));
  if (monitor->width <= 0 || monitor->height <= 0)
    return std::unexpected(ComputerError::screenshot("No monitor found"));
  auto state = std::make_shared<State>();
  // The pointer may be moved only now, after main_monitor has been asked through it.
  state->screen = std::move(screen);
  state->clock = &clock;
  return ComputerControl(std::move(state), *monitor);
}

// Scales within the monitor, then adds its origin. On a 2560 by 1440 monitor at (1920, 0), model
// point (640, 400) becomes (1280 + 1920, 720), which is (3200, 720). Points outside the model
// space are not pulled back in.
std::pair<std::int32_t, std::int32_t> ComputerControl::map_point(Point model) const {
  auto offset = [](std::int32_t origin, std::int32_t scaled) {
    return saturate(static_cast<double>(origin) + static_cast<double>(scaled));
  };
  return {offset(monitor_.x, scale(model.first, monitor_.width, kModelWidth)),
          offset(monitor_.y, scale(model.second, monitor_.height, kModelHeight))};
}

std::expected<platform::ScreenRect, ComputerError> ComputerControl::map_region(
    const Region& region, const platform::ScreenRect& monitor) const {
  // Corners in either order; the part off the monitor is cut away.
  auto span = [](std::int32_t a, std::int32_t b, std::int32_t size, std::int32_t model_size,
                 std::int32_t limit) {
    // Sorting the corners first makes {640, 400, 320, 200} and {320, 200, 640, 400} the same
    // region: on a 1920 by 1200 monitor, left 480, top 300, width 480, height 300.
    std::int64_t lo = scale(std::min(a, b), size, model_size);
    std::int64_t hi = scale(std::max(a, b), size, model_size);
    // Both ends are clamped before the width is taken, so only the visible part counts: -150 to
    // 150 becomes 0 to 150, a width of 150.
    lo = std::clamp<std::int64_t>(lo, 0, limit);
    hi = std::clamp<std::int64_t>(hi, 0, limit);
    return std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(lo),
                                                 static_cast<std::int32_t>(hi - lo));
  };
  auto [left, width] = span(region[0], region[2], monitor_.width, kModelWidth, monitor.width);
  auto [top, height] = span(region[1], region[3], monitor_.height, kModelHeight, monitor.height);
  // Besides regions wholly off the monitor, this catches ones too thin to cover a pixel: on a 640
  // pixel wide monitor, model x 10 to 11 scales to 5 and 5.
  if (width <= 0 || height <= 0)
    return std::unexpected(ComputerError::screenshot("the region has no area on the screen"));
  return platform::ScreenRect{monitor.x + left, monitor.y + top, width, height};
}

// Wraps the window's buffer in a view without copying the pixels.
std::vector<std::uint8_t> nearest_rgb(const platform::WindowPixels& pixels, int width, int height) {
  return nearest_rgb(
      platform::PixelView{pixels.width, pixels.height, pixels.stride, pixels.bgra.data()}, width,
      height);
}

// Returns tightly packed rows of three bytes per pixel, with no padding, as encode_jpeg expects.
// One row buffer is reused for the whole image.
std::vector<std::uint8_t> nearest_rgb(const platform::PixelView& pixels, int width, int height) {
  const NearestSampler sampler(pixels, width, height);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
  // The cast comes first so that the whole product is computed in size_t rather than int.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < height; ++y) {
    sampler.row(y, row.data());
    for (std::uint32_t pixel : row) {
      // Copying the pixel out as bytes keeps memory order, so blue comes first whatever the
      // machine's byte order. The fourth byte is dropped.
      std::uint8_t bgrx[4];
      std::memcpy(bgrx, &pixel, 4);
      *out++ = bgrx[2];
      *out++ = bgrx[1];
      *out++ = bgrx[0];
    }
  }
  return rgb;
}

// `rgb` has to hold width * height * 3 bytes. Failures in building the image and in compressing it
// both come back as Screenshot errors.
std::expected<std::string, ComputerError> encode_jpeg(const std::vector<std::uint8_t>& rgb,
                                                      int width, int height, int quality,
                                                      std::size_t reserve) {
  auto image = core::Image::from_pixels(rgb, width, height, 3);
  if (!image) return std::unexpected(ComputerError::screenshot(image.error().message()));
  auto jpeg = image->to_jpeg(quality, reserve);
  if (!jpeg) return std::unexpected(ComputerError::screenshot(jpeg.error().message()));
  return core::base64_encode(*jpeg);
}

namespace {

// A capture of the whole screen and one of a region word the same two failures differently:
// capitalised and in lower case.
struct CaptureTexts {
  std::string_view no_monitor;
  std::string_view no_image;
};
constexpr CaptureTexts kScreenTexts{"No monitor found", "Failed to create image"};
constexpr CaptureTexts kRegionTexts{"no monitor found", "failed to create image"};

// The capture of `rect` scaled to `width` by `height` (its own size when 0) as Base64 JPEG,
// encoded from where the capture lies.
std::expected<std::string, ComputerError> capture_jpeg(platform::Screen& screen,
                                                       const platform::ScreenRect& rect, int width,
                                                       int height, const CaptureTexts& texts) {
  // Starts as a failure and is replaced only when the callback gets usable pixels, so an early
  // return there still ends in an error.
  std::expected<std::string, ComputerError> shot =
      std::unexpected(ComputerError::screenshot(std::string(texts.no_image)));
  auto read = screen.read_capture(rect, [&](const platform::PixelView& pixels) {
    // A stride below four bytes per pixel would make the rows overlap, so such a view is refused
    // before it is sampled.
    if (pixels.bgra == nullptr || pixels.width <= 0 || pixels.height <= 0 ||
        pixels.stride < static_cast<std::size_t>(pixels.width) * 4) {
      return;
    }
    // Each side falls back by itself to the captured size when its target is 0. The encoding runs
    // inside the callback because the pixel view is handed over only there.
    shot = nearest_jpeg_base64(pixels, width > 0 ? width : static_cast<int>(pixels.width),
                               height > 0 ? height : static_cast<int>(pixels.height),
                               kScreenshotQuality);
  });
  // A failed read takes precedence over whatever `shot` holds, so the platform's own message is
  // the one reported.
  if (!read) return std::unexpected(ComputerError::screenshot(read.error().message()));
  return shot;
}

// Asks the screen afresh for each capture instead of using the monitor stored by open, so a
// capture covers the monitor as it is now.
std::expected<platform::ScreenRect, ComputerError> current_monitor(platform::Screen& screen,
                                                                   const CaptureTexts& texts) {
  auto monitor = screen.main_monitor();
  if (!monitor) return std::unexpected(ComputerError::screenshot(monitor.error().message()));
  if (monitor->width <= 0 || monitor->height <= 0)
    return std::unexpected(ComputerError::screenshot(std::string(texts.no_monitor)));
  return *monitor;
}

}  // namespace

// The picture is stretched to the model's size whatever the monitor's shape. A position in it is
// therefore already a model coordinate, which map_point scales back separately for x and y.
std::expected<std::string, ComputerError> ComputerControl::take_screenshot() const {
  auto monitor = current_monitor(*state_->screen, kScreenTexts);
  if (!monitor) return std::unexpected(monitor.error());
  return capture_jpeg(*state_->screen, *monitor, kModelWidth, kModelHeight, kScreenTexts);
}

// Passing 0 for both sides keeps the captured pixels unscaled, so a region can show more detail
// than the full screenshot: 320 by 200 model units on a 2560 by 1600 monitor give 640 by 400
// pixels.
std::expected<std::string, ComputerError> ComputerControl::take_screenshot_region(
    const Region& region) const {
  auto monitor = current_monitor(*state_->screen, kRegionTexts);
  if (!monitor) return std::unexpected(monitor.error());
  auto rect = map_region(region, *monitor);
  if (!rect) return std::unexpected(rect.error());
  return capture_jpeg(*state_->screen, *rect, 0, 0, kRegionTexts);
}

std::expected<void, ComputerError> ComputerControl::move_to(Point model) const {
  auto [x, y] = map_point(model);
  if (auto moved = state_->screen->move_pointer(x, y); !moved)
    return std::unexpected(ComputerError::input(moved.error().message()));
  return {};
}

// The order matters: the pointer moves first, then the modifiers go down, the button is clicked
// `count` times and the modifiers come up again. Without a coordinate the click lands where the
// pointer already is.
std::expected<void, ComputerError> ComputerControl::click(const ComputerAction& action,
                                                          MouseButton button, int count) const {
  if (action.coordinate) {
    if (auto moved = move_to(*action.coordinate); !moved) return moved;
  }
  std::vector<Modifier> modifiers;
  // For a click the text lists modifiers, as in "ctrl + shift". Parts are trimmed here, unlike in
  // a key chord, and unknown ones are skipped.
  if (action.text) {
    std::string_view text = *action.text;
    std::size_t start = 0;
    while (true) {
      std::size_t plus = text.find('+', start);
      std::string part = core::to_lower(core::trim(text.substr(
          start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
      if (auto modifier = modifier_named(part)) modifiers.push_back(*modifier);
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
  }
  platform::Screen& screen = *state_->screen;
  std::vector<Modifier> pressed;
  // Lets go in reverse order of pressing, and only what was actually pressed. Results are ignored
  // so that one failure does not keep the other modifiers down.
  auto release = [&] {
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
      (void)screen.modifier(*it, false);
  };
  for (Modifier modifier : modifiers) {
    // Modifiers already down must be released before leaving, or they would alter whatever input
    // follows.
    if (auto down = screen.modifier(modifier, true); !down) {
      release();
      return std::unexpected(ComputerError::input(down.error().message()));
    }
    pressed.push_back(modifier);
  }
  std::expected<void, ComputerError> result;
  // A double click sends down, up, down, up. The `break` below leaves only the inner loop; the
  // test of `result` is what stops the remaining clicks.
  for (int i = 0; i < count && result; ++i) {
    for (bool down : {true, false}) {
      if (auto event = screen.button(button, down); !event) {
        // A press without its release would leave the button stuck down.
        (void)screen.button(button, false);
        result = std::unexpected(ComputerError::input(event.error().message()));
        break;
      }
    }
  }
  // Reached after success and failure alike, so the modifiers never outlast the click.
  release();
  return result;
}

std::expected<void, ComputerError> ComputerControl::scroll(const ComputerAction& action) const {
  if (action.coordinate) {
    if (auto moved = move_to(*action.coordinate); !moved) return moved;
  }
  // Computed wide: the negation of the smallest 32-bit amount does not fit in 32 bits.
  const std::int64_t amount = action.scroll_amount.value_or(3);
  // Down and right are positive, up and left negative. "right" has no branch because the starting
  // values already describe it.
  const std::string direction = action.scroll_direction.value_or("down");
  bool horizontal = true;
  std::int64_t clicks = amount;
  if (direction == "down") {
    horizontal = false;
  } else if (direction == "up") {
    horizontal = false;
    // A negative amount reverses the direction: "up" with -2 gives 2 clicks, which scrolls down.
    clicks = -amount;
  } else if (direction == "left") {
    clicks = -amount;
  }
  // Limits both directions alike, and has to follow the negation and precede the narrowing cast.
  clicks = std::clamp<std::int64_t>(clicks, -kMaxScrollClicks, kMaxScrollClicks);
  // An amount of 0 succeeds without a scroll event, though the pointer has already moved to any
  // given coordinate.
  if (clicks == 0) return {};
  if (auto scrolled = state_->screen->scroll(horizontal, static_cast<std::int32_t>(clicks));
      !scrolled)
    return std::unexpected(ComputerError::input(scrolled.error().message()));
  return {};
}

std::expected<void, ComputerError> ComputerControl::press_key(std::string_view chord) const {
  auto parsed = parse_computer_chord(chord);
  if (!parsed) return std::unexpected(parsed.error());
  std::optional<platform::KeyLayout> layout;
  // Only a character depends on the user's layout; a named key carries its own code, so the layout
  // is not fetched for it.
  if (std::holds_alternative<char32_t>(parsed->key)) layout = state_->screen->layout();
  auto stroke = keys::post::resolve_chord(*parsed, layout);
  if (!stroke) return std::unexpected(ComputerError::input(stroke.error().message()));
  if (auto pressed = state_->screen->press(*stroke); !pressed)
    return std::unexpected(ComputerError::input(pressed.error().message()));
  return {};
}

// The modifier stays down after this returns, until release_held_keys. The name is lower-cased but
// not trimmed.
std::expected<void, ComputerError> ComputerControl::hold_key(std::string_view name) const {
  auto modifier = modifier_named(core::to_lower(name));
  if (!modifier)
    return std::unexpected(ComputerError::input("unknown modifier key: " + std::string(name)));
  // Pressing and recording happen under one lock, so release_held_keys cannot run between them and
  // miss the key.
  std::lock_guard lock(state_->mutex);
  if (auto down = state_->screen->modifier(*modifier, true); !down)
    return std::unexpected(ComputerError::input(down.error().message()));
  state_->held.push_back(*modifier);
  return {};
}

// Buttons come up before modifiers, as in click, so a drag ends with its modifiers still down.
// Errors are ignored so that every entry gets its release, and the cleared lists make a second
// call do nothing.
void ComputerControl::release_held_keys() const {
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->buttons.rbegin(); it != state_->buttons.rend(); ++it)
    (void)state_->screen->button(*it, false);
  state_->buttons.clear();
  for (auto it = state_->held.rbegin(); it != state_->held.rend(); ++it)
    (void)state_->screen->modifier(*it, false);
  state_->held.clear();
}

void ComputerControl::note_button(platform::MouseButton button, bool down) const {
  std::lock_guard lock(state_->mutex);
  // Erasing first keeps at most one entry per button, however often it is noted as down.
  std::erase(state_->buttons, button);
  if (down) state_->buttons.push_back(button);
}

// The length is checked up front, so a text over the limit is refused whole rather than typed in
// part.
std::expected<void, ComputerError> ComputerControl::type_text(std::string_view text) const {
  const std::size_t count = core::scalar_count(text);
  if (count > keys::post::kMaxTypedCharacters)
    return std::unexpected(ComputerError::input("the text is too long to type"));
  if (auto typed = state_->screen->type(text); !typed)
    return std::unexpected(ComputerError::input(typed.error().message()));
  return {};
}

// Can be const because it changes the shared state, not the control itself. An empty hook brings
// back plain typing.
void ComputerControl::set_paste(PasteHook paste) const {
  std::lock_guard lock(state_->mutex);
  state_->paste = std::move(paste);
}

std::expected<void, ComputerError> ComputerControl::type_action(const std::string& text) const {
  PasteHook paste;
  {
    // The hook is copied out and called without the lock. Holding the mutex through a paste would
    // block hold_key, note_button and release_held_keys until it ended, and a hook that called one
    // of them would deadlock.
    std::lock_guard lock(state_->mutex);
    paste = state_->paste;
  }
  if (!should_paste(text) || !paste) return type_text(text);
  // Both callbacks carry their own copy of the control, but the typing one refers to `text` and
  // must not be called after that string is gone.
  ComputerControl self = *this;
  return paste(
      text, [self](std::string_view chord) { return self.press_key(chord); },
      [self, &text] { return self.type_text(text); });
}

// Three outcomes: an error, an empty optional for a step done without a picture, or the Base64
// JPEG. "key", "type", "hold_key", "mouse_move" and "left_click_drag" succeed without doing
// anything when a needed argument is absent.
std::expected<std::optional<std::string>, ComputerError> ComputerControl::perform_action(
    const ComputerAction& action) const {
  using Image = std::optional<std::string>;
  // These two adapters bring the helpers' different results to the one return type; errors pass
  // through unchanged.
  auto none = [](std::expected<void, ComputerError> done)
      -> std::expected<std::optional<std::string>, ComputerError> {
    if (!done) return std::unexpected(done.error());
    return Image();
  };
  auto image = [](std::expected<std::string, ComputerError> shot)
      -> std::expected<std::optional<std::string>, ComputerError> {
    if (!shot) return std::unexpected(shot.error());
    return Image(std::move(*shot));
  };
  const std::string& name = action.action;
  platform::Screen& screen = *state_->screen;
  // The model's keys go to the app it works in, never into one of this program's windows.
  auto keys_to_app = [&screen]() -> std::expected<void, ComputerError> {
    if (auto focused = screen.focus_for_keys(); !focused)
      return std::unexpected(ComputerError::input(focused.error().message()));
    return {};
  };
  if (name == "key") {
    if (!action.text) return Image();
    // Focus has to be settled before the first key; if that fails, nothing is pressed.
    if (auto focused = keys_to_app(); !focused) return std::unexpected(focused.error());
    return none(press_key(*action.text));
  }
  if (name == "hold_key") return action.key ? none(hold_key(*action.key)) : Image();
  if (name == "type") {
    if (!action.text) return Image();
    if (auto focused = keys_to_app(); !focused) return std::unexpected(focused.error());
    return none(type_action(*action.text));
  }
  if (name == "wait") {
    // Sleeps on the clock given to open, so that clock decides how the second passes.
    state_->clock->sleep_for(std::chrono::seconds(1));
    return Image();
  }
  // Without a region, zoom is the same as a full screenshot.
  if (name == "zoom")
    return image(action.region ? take_screenshot_region(*action.region) : take_screenshot());
  if (name == "screenshot") return image(take_screenshot());
  if (name == "mouse_move") return action.coordinate ? none(move_to(*action.coordinate)) : Image();
  if (name == "scroll") return none(scroll(action));
  if (name == "left_click") return none(click(action, MouseButton::Left, 1));
  if (name == "right_click") return none(click(action, MouseButton::Right, 1));
  if (name == "middle_click") return none(click(action, MouseButton::Middle, 1));
  if (name == "double_click") return none(click(action, MouseButton::Left, 2));
  if (name == "triple_click") return none(click(action, MouseButton::Left, 3));
  if (name == "left_mouse_down" || name == "left_mouse_up") {
    if (action.coordinate) {
      if (auto moved = move_to(*action.coordinate); !moved) return std::unexpected(moved.error());
    }
    const bool down = name == "left_mouse_down";
    // Noted before the press: a press whose answer was lost may still have reached the server.
    if (down) note_button(MouseButton::Left, true);
    auto event = screen.button(MouseButton::Left, down);
    if (!event) return std::unexpected(ComputerError::input(event.error().message()));
    // Forgotten only after a successful release; if it failed, the button stays noted and
    // release_held_keys tries again.
    if (!down) note_button(MouseButton::Left, false);
    return Image();
  }
  if (name == "left_click_drag") {
    // A drag needs both ends, and this is checked before the pointer moves.
    if (!action.start_coordinate || !action.coordinate) return Image();
    if (auto moved = move_to(*action.start_coordinate); !moved)
      return std::unexpected(moved.error());
    // Noted first, so that when the press reports an error and returns, release_held_keys still
    // lets the button go.
    note_button(MouseButton::Left, true);
    if (auto down = screen.button(MouseButton::Left, true); !down)
      return std::unexpected(ComputerError::input(down.error().message()));
    auto moved = move_to(*action.coordinate);
    // Sent even when the move failed, so that the drag does not leave the button down. Both
    // results are kept, and the move's error is reported first.
    auto up = screen.button(MouseButton::Left, false);
    if (up) note_button(MouseButton::Left, false);
    if (!moved) return std::unexpected(moved.error());
    if (!up) return std::unexpected(ComputerError::input(up.error().message()));
    return Image();
  }
  // The names are compared exactly, so a different case also ends here.
  return std::unexpected(ComputerError::unknown_action(name));
}

}  // namespace computer
