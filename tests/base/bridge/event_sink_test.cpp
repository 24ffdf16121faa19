/*
 * Checks how EventSink::emit turns different payload types into JSON text and how failures come
 * back, using a recording sink that stores each delivered name with its text. That sink can also
 * be told to fail once and lets one thread wait for events sent by another.
 */
#include "bridge/event_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/recording_event_sink.h"

namespace {

TEST(EventSink, PayloadFormsKeepTheirText) {
  test::RecordingEventSink sink;
  core::OrderedJson record;
  record["taskId"] = "t-1";
  record["instructions"] = "x";
  // core::Json sorts its keys, so b then a is written as {"a":2,"b":1}, while the OrderedJson
  // record above keeps insertion order.
  core::Json dynamic;
  dynamic["b"] = 1;
  dynamic["a"] = 2;

  ASSERT_TRUE(sink.emit("agent:inbox-task", record));
  ASSERT_TRUE(sink.emit("dynamic", dynamic));
  ASSERT_TRUE(sink.emit("auth:changed", true));
  ASSERT_TRUE(sink.emit("plain", "{\"z\":1,\"a\":2}"));  // a literal is JSON text, not a bool
  ASSERT_TRUE(sink.emit("nothing", core::Json()));

  const std::vector<test::RecordedEvent> expected = {
      {"agent:inbox-task", R"({"taskId":"t-1","instructions":"x"})"},
      {"dynamic", R"({"a":2,"b":1})"},
      {"auth:changed", "true"},
      {"plain", R"({"z":1,"a":2})"},
      {"nothing", "null"},
  };
  EXPECT_EQ(sink.events(), expected);
}

TEST(EventSink, FailedEmissionReportsItsReasonOnce) {
  test::RecordingEventSink sink;
  sink.fail_next("window gone");
  auto failed = sink.emit("agent:started", std::string("null"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "window gone");
  EXPECT_TRUE(sink.emit("agent:started", std::string("null")));
  // Two emissions but a count of 1: the failed one is not recorded.
  EXPECT_EQ(sink.count("agent:started"), 1u);
}

TEST(RecordingEventSink, WaitsForEventsFromOtherThreads) {
  test::RecordingEventSink sink;
  std::thread emitter([&] {
    for (int i = 0; i < 3; ++i)
      sink.emit("tick", std::to_string(i));
  });
  // Blocks until three ticks have arrived and gives the payload of the third, which is "2" because
  // i starts at 0.
  EXPECT_EQ(sink.wait_for("tick", 3), "2");
  emitter.join();
  EXPECT_EQ(sink.payloads("tick"), (std::vector<std::string>{"0", "1", "2"}));
  // When the time runs out before enough events arrive, the answer is an empty optional.
  EXPECT_EQ(sink.wait_for("never", 1, std::chrono::milliseconds(1)), std::nullopt);
}

}  // namespace
