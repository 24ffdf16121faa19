// The program's own listeners hear every event after the windows, also when the windows could not
// be reached, and may send events themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/event_listeners.h"
#include "support/recording_event_sink.h"

namespace bridge {
namespace {

using ::testing::ElementsAre;

TEST(EventListeners, HearTheirEventsAfterTheWindowsWhateverTheWindowsAnswered) {
  auto windows = std::make_shared<test::RecordingEventSink>();
  auto listeners = std::make_shared<EventListeners>();
  ListeningEventSink sink(windows, listeners);
  std::vector<std::string> heard;
  listeners->listen("agent:started", [&](std::string_view payload) {
    // The count is read while the listener runs. A 1 here means the windows had already recorded
    // the event by then.
    heard.push_back("started " + std::string(payload) + " after " +
                    std::to_string(windows->count("agent:started")));
  });
  listeners->listen("auth:changed", [&](std::string_view payload) {
    heard.push_back("auth " + std::string(payload));
  });
  listeners->listen("auth:changed", [&](std::string_view) { heard.push_back("auth again"); });

  EXPECT_TRUE(sink.emit("agent:started", "null").has_value());
  // Nobody listens for this name: the emission still succeeds and adds nothing to heard.
  EXPECT_TRUE(sink.emit("agent:stopped", "null").has_value());
  // The next emission fails at the windows. The sink hands their error back to the caller, yet
  // both auth:changed listeners still run, in the order they were added.
  windows->fail_next("the windows are gone");
  auto sent = sink.emit("auth:changed", false);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "the windows are gone");
  EXPECT_THAT(heard, ElementsAre("started null after 1", "auth false", "auth again"));
  // The failed auth:changed is absent because the recording sink keeps only emissions that
  // succeeded.
  EXPECT_THAT(windows->names(), ElementsAre("agent:started", "agent:stopped"));
}

TEST(EventListeners, AListenerMaySendAndListenWhileItRuns) {
  auto windows = std::make_shared<test::RecordingEventSink>();
  auto listeners = std::make_shared<EventListeners>();
  auto sink = std::make_shared<ListeningEventSink>(windows, listeners);
  int heard = 0;
  listeners->listen("floating-bar:visibility-changed", [&](std::string_view) {
    (void)sink->emit("floating-bar:open", "null");
    // This listener is added after the nested floating-bar:open was sent, so it misses that one
    // and hears only the later emission from the test body, which leaves heard at 1. Adding it in
    // the middle of a dispatch must not disturb the dispatch under way.
    listeners->listen("floating-bar:open", [&](std::string_view) { ++heard; });
  });
  (void)sink->emit("floating-bar:visibility-changed", true);
  (void)sink->emit("floating-bar:open", "null");
  EXPECT_THAT(windows->names(), ElementsAre("floating-bar:visibility-changed", "floating-bar:open",
                                            "floating-bar:open"));
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace bridge
