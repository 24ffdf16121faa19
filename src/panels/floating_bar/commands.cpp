/*
 * Turns four front-end commands into calls on one shared FloatingBar, answered at once on the main
 * thread. The commands that need the window ask the slot for it at each call, so they can be
 * registered before the window exists and reach it once it is set.
 */
#include "floating_bar/commands.h"

#include "bridge/arguments.h"

namespace floating_bar {

namespace {

// Answers for a missing window so that callers need no null check: exists() is false, which makes
// FloatingBar's placement do nothing, and a drag gets an error to report.
class NoWindow final : public BarWindow {
 public:
  bool exists() const override { return false; }
  void set_size(double, double) override {}
  void set_position(double, double) override {}
  bool has_panel() const override { return false; }
  bool panel_visible() const override { return false; }
  void show(bool) override {}
  void hide() override {}
  double scale_factor() const override { return 1.0; }
  std::optional<std::pair<int, int>> outer_size() const override { return std::nullopt; }
  std::expected<void, std::string> start_drag() override {
    return std::unexpected("the window does not exist");
  }
  std::vector<Display> displays() const override { return {}; }
};

}  // namespace

BarWindow& BarWindowSlot::window() {
  static NoWindow none;
  return window_ ? *window_ : none;
}

std::unique_ptr<BarWindow> BarWindowSlot::asking_other_window() const {
  // Null sends the drag command to the main window: it is the answer when the hooks are not set,
  // when no label is known and for "main" itself.
  if (!asking_label_ || !window_of_) return nullptr;
  auto label = asking_label_();
  if (!label || *label == "main") return nullptr;
  return window_of_(*label);
}

// The handlers hold shared pointers by value, so the objects they use live at least as long as the
// handlers.
void register_commands(bridge::CommandRegistry& work, std::shared_ptr<FloatingBar> bar,
                       std::shared_ptr<BarWindowSlot> slot,
                       std::shared_ptr<bridge::EventSink> events) {
  using bridge::Arguments;
  using bridge::CommandReply;
  constexpr auto main_thread = bridge::CommandMode::main_thread;
  work.add("set_window_state", main_thread,
           bridge::answer_now([bar, slot](const Arguments& args) -> CommandReply {
             // The surface has checked the placement against its three names.
             auto placement =
                 read_placement(core::Json(args.string("placement"))).value_or(Placement::bar);
             bar->apply(slot->window(), {args.number("width"), args.number("height"), placement},
                        args.boolean("focus"), args.boolean("reveal"));
             return core::OrderedJson();
           }));
  work.add("start_window_drag", main_thread,
           bridge::answer_now([bar, slot](const Arguments&) -> CommandReply {
             // The window that asked moves; only the main window's drag places the bar.
             if (auto other = slot->asking_other_window()) {
               // Going straight to the other window bypasses FloatingBar, so this drag does not
               // arm the recording of the bar's place.
               if (auto started = other->start_drag(); !started)
                 return std::unexpected(started.error());
               return core::OrderedJson();
             }
             if (auto started = bar->start_window_drag(slot->window()); !started)
               return std::unexpected(started.error());
             return core::OrderedJson();
           }));
  work.add("get_floating_bar_visible", main_thread,
           bridge::answer_now([bar](const Arguments&) -> CommandReply {
             return core::OrderedJson(bar->is_visible());
           }));
  work.add("set_floating_bar_visible", main_thread,
           bridge::answer_now([bar, slot, events](const Arguments& args) -> CommandReply {
             // The switch works without a window too: the setting is saved and the event emitted,
             // and only the showing or hiding is skipped.
             bar->set_visible(slot->window(), *events, args.boolean("visible"));
             return core::OrderedJson();
           }));
}

}  // namespace floating_bar
