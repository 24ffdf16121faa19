/*
 * Feeds server-sent event bytes to `StreamReader` and checks what comes out: events passed to a
 * callback as they arrive, blocks completed by their stop events, token usage, times, the error
 * event and the stop flag. Most tests wrap JSON with `sse` and go through `read`, which runs a
 * fresh reader over the chunks and copies its results into a `Reading`. Tests of timing and limits
 * drive the reader directly, because they need to move the fake clock, set bounds or see `feed`
 * fail. A failed `feed` is final for that reader. The log sink is shared by the whole program, so
 * tests that replace it put it back.
 */
#include "api/stream.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/fake_clock.h"

namespace {

using api::ContentBlock;
using api::StreamEvent;
using namespace std::chrono_literals;

// A snapshot of the reader after the last chunk, which lets a test compare two readings field by
// field. An empty optional means that the thing did not occur in the stream.
struct Reading {
  std::vector<StreamEvent> events;
  std::vector<ContentBlock> blocks;
  api::Usage usage;
  std::optional<core::Clock::Duration> first_event_at;
  std::optional<core::Clock::Duration> first_tool_at;
  std::optional<std::string> error_event;
  bool stopped = false;
};

// Feeds the chunks in order to a fresh reader and collects what it gives.
Reading read(const std::vector<std::string>& chunks) {
  // Nothing advances this clock, so the two times in the result tell whether something happened,
  // not when.
  test::FakeClock clock;
  Reading r;
  // The callback holds a reference to `r`, which is declared before the reader and so outlives it.
  api::StreamReader reader([&](StreamEvent e) { r.events.push_back(std::move(e)); }, clock,
                           clock.now());
  for (const auto& chunk : chunks)
    EXPECT_TRUE(reader.feed(chunk).has_value());
  // Collected after all the chunks, since a block counts as finished at its stop event, which may
  // be in the last one.
  r.blocks = reader.take_blocks();
  r.usage = reader.usage();
  r.first_event_at = reader.first_event_at();
  r.first_tool_at = reader.first_tool_at();
  r.error_event = reader.error_event();
  r.stopped = reader.stopped();
  return r;
}

// Delivers the whole body as a single chunk, the opposite extreme to the byte-by-byte feeding
// further down.
Reading read(const std::string& body) {
  return read(std::vector<std::string>{body});
}

// One line feed is enough: the reader takes each `data:` line as an event by itself and needs no
// blank line after it. If `json` contains line feeds, the prefix covers the first line alone and
// later lines must bring their own.
std::string sse(std::string_view json) {
  return "data: " + std::string(json) + "\n";
}

// A whole reply as the proxy sends it: event names, a ping, thinking with its signature, text in
// two pieces, a tool call whose input arrives in partial JSON pieces, usage at start and end.
const std::string kReply =
    "event: message_start\r\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"usage\":{\"input_tokens\":12,"
    "\"output_tokens\":1,\"cache_creation_input_tokens\":30,\"cache_read_input_tokens\":400}}}\r\n"
    "\r\n"
    "event: ping\r\n"
    "data: {\"type\":\"ping\"}\r\n"
    "\r\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\","
    "\"thinking\":\"\"}}\r\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\","
    "\"thinking\":\"Look at \"}}\r\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\","
    "\"thinking\":\"the chart.\"}}\r\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\","
    "\"signature\":\"sig\"}}\r\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\","
    "\"signature\":\"==\"}}\r\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\r\n"
    "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"text\","
    "\"text\":\"ignored\"}}\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"Opening \\\"Notes\\\" \"}}\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"now — é\"}}\n"
    "data: {\"type\":\"content_block_stop\",\"index\":1}\n"
    "data: {\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":\"tool_use\","
    "\"id\":\"toolu_1\",\"name\":\"bash\",\"input\":{}}}\n"
    "data: {\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\","
    "\"partial_json\":\"{\\\"comm\"}}\n"
    "data: {\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\","
    "\"partial_json\":\"and\\\": \\\"open -a Notes\\\"}\"}}\n"
    "data: {\"type\":\"content_block_stop\",\"index\":2}\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{"
    "\"output_tokens\":87}}\n"
    "data: {\"type\":\"message_stop\"}\n";

TEST(StreamReader, ReadsAWholeReply) {
  std::vector<std::string> log;
  // The sink writes into the local `log`, so it has to be removed before this test returns, or a
  // later log call would use a dead reference.
  core::set_log_sink([&](core::LogStream, const std::string& line) { log.push_back(line); });
  const auto r = read(kReply);
  core::set_log_sink({});

  // Text comes from the deltas alone: the word `ignored` in the start event of block 1 does not
  // appear. The tool's input is parsed after its pieces are joined, `{"comm` and `and": "open -a
  // Notes"}`, neither of which is valid JSON alone.
  const std::vector<ContentBlock> blocks = {
      ContentBlock::Thinking{"Look at the chart.", "sig=="},
      ContentBlock::Text{"Opening \"Notes\" now — é"},
      ContentBlock::ToolUse{"toolu_1", "bash", core::Json{{"command", "open -a Notes"}}},
  };
  EXPECT_EQ(r.blocks, blocks);
  // Signature and tool input pieces feed their blocks without producing an event. A tool is
  // announced once, at its start, and pings and block stops are silent.
  const std::vector<StreamEvent> events = {
      StreamEvent::ThinkingDelta{"Look at "},
      StreamEvent::ThinkingDelta{"the chart."},
      StreamEvent::TextDelta{"Opening \"Notes\" "},
      StreamEvent::TextDelta{"now — é"},
      StreamEvent::ToolStart{"bash"},
      StreamEvent::MessageStop{},
  };
  EXPECT_EQ(r.events, events);
  // The closing usage replaces the output count, 1 becoming 87, and leaves the other three counts
  // from the start event as they were.
  EXPECT_EQ(r.usage, (api::Usage{.input_tokens = 12,
                                 .output_tokens = 87,
                                 .cache_creation_input_tokens = 30,
                                 .cache_read_input_tokens = 400}));
  // The order is fixed as well: the cache read is logged before the cache write.
  EXPECT_EQ(log, (std::vector<std::string>{"[api] cache HIT: 400 tokens read from cache",
                                           "[api] cache WRITE: 30 tokens written to cache"}));
  EXPECT_TRUE(r.first_event_at.has_value());
  EXPECT_TRUE(r.first_tool_at.has_value());
}

TEST(StreamReader, ChunkBoundariesDoNotMatter) {
  const auto whole = read(kReply);
  // Every byte on its own: events split inside JSON, inside "data: ", between CR and LF, and
  // inside the two-byte "é" and three-byte "—".
  std::vector<std::string> bytes;
  // Makes strings of one char each, so the reader has to hold an unfinished line across `feed`
  // calls and decode it when the line feed arrives.
  for (char c : kReply)
    bytes.emplace_back(1, c);
  const auto split = read(bytes);
  // The events must match one for one: finer chunks may not split a delta into more events or
  // merge two of them.
  EXPECT_EQ(split.blocks, whole.blocks);
  EXPECT_EQ(split.events, whole.events);
  EXPECT_EQ(split.usage, whole.usage);
}

TEST(StreamReader, LineForms) {
  const std::string text_start =
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})";
  const std::string stop = R"({"type":"content_block_stop","index":0})";
  struct Case {
    const char* name;
    std::string line;  // carries a text delta "x"
    bool read;
  };
  // There is no `index` here, which reads as 0 and so reaches the block opened by `text_start`.
  const std::string delta =
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})";
  // The field must be `data: ` in lower case with one space, though blanks may come before it. A
  // second space belongs to the JSON, where leading blanks are allowed, so that form is read while
  // the one with no space is not.
  const Case cases[] = {
      {"LF", "data: " + delta + "\n", true},
      {"CR LF", "data: " + delta + "\r\n", true},
      {"blanks before the word", "  \tdata: " + delta + "\n", true},
      {"no space after the colon", "data:" + delta + "\n", false},
      {"two spaces after the colon", "data:  " + delta + "\n", true},
      {"other field name", "event: " + delta + "\n", false},
      {"upper-case field", "DATA: " + delta + "\n", false},
      {"last line without line feed", "data: " + delta, false},
  };
  for (const auto& c : cases) {
    // The stop is added only where the delta should be read. After the line without a line feed it
    // would run on into that same line and change what is being tested.
    const auto r = read(sse(text_start) + c.line + (c.read ? sse(stop) : ""));
    EXPECT_EQ(r.events.size(), c.read ? 1u : 0u) << c.name;
    EXPECT_EQ(r.blocks.size(), c.read ? 1u : 0u) << c.name;
  }
}

// A byte that is not UTF-8 inside a delta's text becomes U+FFFD; the rest of the text is kept.
TEST(StreamReader, BytesThatAreNotUtf8AreReplacedNotDropped) {
  // The literal is broken after `\xff` because a hex escape takes as many digits as follow, and
  // the `c` would become part of it. The expected text below is split for the same reason.
  const auto r = read(
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})") +
      sse("{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"ab\xff"
          "c\"}}") +
      sse(R"({"type":"content_block_stop","index":0})"));
  // Guards the indexing of `events[0]`.
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0], api::StreamEvent(api::StreamEvent::TextDelta{"ab\xef\xbf\xbd"
                                                                      "c"}));
  ASSERT_EQ(r.blocks.size(), 1u);
}

TEST(StreamReader, SkipsWhatIsNotAnEvent) {
  // None of these lines makes `feed` fail, which `read` checks. They are a marker that is not
  // JSON, JSON cut off by the line's end, a comment, an error event, a delta of unknown type, a
  // text that is a number, a start without its block, and a bare number.
  const auto r = read(
      "data: [DONE]\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\n"
      ": comment\n"
      "data: "
      "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n"
      "data: "
      "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"unknown_delta\",\"text\":\"x\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":5}}\n"
      "data: {\"type\":\"content_block_start\",\"index\":0}\n"
      "data: 42\n");
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.usage, api::Usage{});
  // The error event was the first valid JSON line.
  EXPECT_TRUE(r.first_event_at.has_value());

  // A success reply that is a plain JSON object rather than an event stream.
  const auto plain = read("{\"type\":\"message\",\"content\":[]}\n");
  // This object has no `data: ` before it, so although it is valid JSON it does not count as an
  // event, and the time of the first event stays empty.
  EXPECT_TRUE(plain.blocks.empty());
  EXPECT_FALSE(plain.first_event_at.has_value());
}

TEST(StreamReader, RecordsTheErrorEventAndTheStop) {
  // An error event is ordinary input: `feed` still succeeds and the message is kept for
  // `error_event()`.
  const auto r = read(
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})") +
      sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})") +
      sse(R"({"type":"content_block_stop","index":0})") +
      sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"text"}})") +
      sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"b"}})") +
      sse(R"({"type":"error","error":{"type":"api_error","message":"boom"}})"));
  // Only the block that reached its stop is kept; the caller decides what the error means.
  EXPECT_EQ(r.blocks, std::vector<ContentBlock>{ContentBlock::Text{"a"}});
  // Deltas are forwarded at once, so the "b" of the unfinished second block has gone out as an
  // event although no block holds it.
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.error_event, "boom");
  EXPECT_FALSE(r.stopped);

  // The counterpart: a reply that ends normally sets the stop flag and records no error.
  const auto whole = read(kReply);
  EXPECT_EQ(whole.error_event, std::nullopt);
  EXPECT_TRUE(whole.stopped);
}

// A member given twice in an event or in a tool's input keeps its last value, as the model's
// other readers do; neither the event nor the input is lost.
TEST(StreamReader, RepeatedMembersKeepTheirLastValue) {
  // If the first `index` won, the tool would open as block 0 and the delta and stop for block 1
  // would miss it. With the last value it opens as 1, and the input
  // `{"command":"ls","command":"pwd"}` yields `pwd`.
  const auto r = read(
      sse(R"({"type":"content_block_start","index":0,"index":1,"content_block":{"type":"tool_use","id":"t","name":"bash"}})") +
      sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"command\":\"ls\",\"command\":\"pwd\"}"}})") +
      sse(R"({"type":"content_block_stop","index":1})"));
  EXPECT_EQ(r.blocks, (std::vector<ContentBlock>{
                          ContentBlock::ToolUse{"t", "bash", core::Json{{"command", "pwd"}}}}));
}

TEST(StreamReader, BlockEdgeCases) {
  // These three helpers write the index explicitly, so the list below can interleave blocks and
  // leave out members of a block at will.
  auto start = [](int i, std::string_view block) {
    return sse(R"({"type":"content_block_start","index":)" + std::to_string(i) +
               R"(,"content_block":)" + std::string(block) + "}");
  };
  auto delta = [](int i, std::string_view d) {
    return sse(R"({"type":"content_block_delta","index":)" + std::to_string(i) + R"(,"delta":)" +
               std::string(d) + "}");
  };
  auto stop = [](int i) {
    return sse(R"({"type":"content_block_stop","index":)" + std::to_string(i) + "}");
  };
  // One stream holds all the cases, each under its own index, which also shows that an odd block
  // does not disturb the ones after it. The input of the first tool, `{"x": [1, 2`, is cut off on
  // purpose.
  const auto r = read(
      // stopped in the order 1, 0
      start(0, R"({"type":"text"})") + start(1, R"({"type":"tool_use","id":"t1","name":"a"})") +
      delta(0, R"({"type":"text_delta","text":"zero"})") +
      delta(1, R"({"type":"input_json_delta","partial_json":"{\"x\": [1, 2"})") + stop(1) +
      stop(0) +
      // empty text deltas only: forwarded, no block
      start(2, R"({"type":"text"})") + delta(2, R"({"type":"text_delta","text":""})") + stop(2) +
      // thinking with a signature but no text: no block; without a signature: empty signature
      start(3, R"({"type":"thinking"})") +
      delta(3, R"({"type":"signature_delta","signature":"s"})") + stop(3) +
      start(4, R"({"type":"thinking"})") +
      delta(4, R"({"type":"thinking_delta","thinking":"hm"})") + stop(4) +
      // no id: a start event but no block; no name: an empty start
      start(5, R"({"type":"tool_use","name":"b"})") + stop(5) +
      start(6, R"({"type":"tool_use","id":"t6"})") + stop(6) +
      // server tool use and results
      start(7, R"({"type":"server_tool_use","id":"s7","name":"web_search"})") +
      delta(7, R"({"type":"input_json_delta","partial_json":"{\"query\":\"q\"}"})") + stop(7) +
      start(8, R"({"type":"web_search_tool_result","tool_use_id":"s7"})") + stop(8) +
      start(9, R"({"type":"web_fetch_tool_result","tool_use_id":"s9","content":{"b":1,"a":[]}})") +
      stop(9) + start(10, R"({"type":"redacted_thinking","data":"xyz"})") + stop(10) +
      // a stop for an index never started
      stop(40));
  // Blocks are listed in the order they stopped, so `t1` precedes `zero`. Tool input that does not
  // parse, or that never came, becomes `{}`. A search result without content gets null, and a
  // fetch result takes its content from the start event. Indexes 2, 3, 5 and 10 leave no block.
  const std::vector<ContentBlock> blocks = {
      ContentBlock::ToolUse{"t1", "a", core::Json::object()},
      ContentBlock::Text{"zero"},
      ContentBlock::Thinking{"hm", ""},
      ContentBlock::ToolUse{"t6", "", core::Json::object()},
      ContentBlock::ServerToolUse{"s7", "web_search", core::Json{{"query", "q"}}},
      ContentBlock::WebSearchToolResult{"s7", nullptr},
      ContentBlock::WebFetchToolResult{"s9", core::Json::parse(R"({"a":[],"b":1})")},
  };
  EXPECT_EQ(r.blocks, blocks);
  // Events follow arrival order instead, so the tool `a` is announced before any text. A missing
  // name gives an empty `ToolStart`, even a tool without an id is announced, and results of server
  // tools give no event.
  const std::vector<StreamEvent> events = {
      StreamEvent::ToolStart{"a"},          StreamEvent::TextDelta{"zero"},
      StreamEvent::TextDelta{""},           StreamEvent::ThinkingDelta{"hm"},
      StreamEvent::ToolStart{"b"},          StreamEvent::ToolStart{""},
      StreamEvent::ToolStart{"web_search"},
  };
  EXPECT_EQ(r.events, events);
}

// Deltas and pings are read without building the event's value, a delta in the form the proxy
// writes straight from its bytes. Each line below must give exactly what the full reading
// gives: the expected events and blocks, and the same as the line reads once it starts with
// another event type that its own "type" then overrides (a member given twice keeps its last
// value), which leaves the line to the full reading.
TEST(StreamReader, DeltasReadAsTheFullReadingReadsThem) {
  // Three blocks of different kinds stay open around each case, so a piece filed under the wrong
  // index or kind ends up in the wrong block or is lost, and the comparison shows it.
  const std::string frame_start =
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})") +
      sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking"}})") +
      sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"n"}})");
  const std::string frame_stop = sse(R"({"type":"content_block_stop","index":0})") +
                                 sse(R"({"type":"content_block_stop","index":1})") +
                                 sse(R"({"type":"content_block_stop","index":2})");
  // The tool block closes in each case, with `{}` unless the case sends input, and so ends nearly
  // every expected list. The text and thinking blocks leave nothing behind if they received no
  // text.
  const ContentBlock no_input = ContentBlock::ToolUse{"t", "n", core::Json::object()};
  // The event object is itself one level, so 127 arrays inside it reach depth 128, the deepest
  // that is read. The last case adds one more array, and the line is dropped without an error.
  const std::string nested_127(127, '['), closed_127(127, ']');
  // `line` may hold several lines. The first gets its `data: ` from `sse`, the others carry their
  // own. `events` leaves out the tool start that the frame produces.
  struct Case {
    const char* name;
    std::string line;
    std::vector<StreamEvent> events;
    std::vector<ContentBlock> blocks;
  };
  // Texts containing a NUL are built with an explicit length, 16 bytes for the escapes case, as
  // the literal would otherwise end early. In the case of bytes that are not UTF-8, the five lines
  // give 1, 2, 3, 4 and 1 replacements, so the joined block has eleven. The index
  // 18446744073709551621 is 2^64 + 5: it must read as 0, not wrap round to 5.
  const Case cases[] = {
      {"plain text",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
       {StreamEvent::TextDelta{"Hi"}},
       {ContentBlock::Text{"Hi"}, no_input}},
      {"escapes",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\"b\\c\/d\n\t\u00e9\u2014\u0000z"}})",
       {StreamEvent::TextDelta{std::string("a\"b\\c/d\n\t\xc3\xa9\xe2\x80\x94\0z", 16)}},
       {ContentBlock::Text{std::string("a\"b\\c/d\n\t\xc3\xa9\xe2\x80\x94\0z", 16)}, no_input}},
      {"surrogate pair",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"\ud83d\ude00!"}})",
       {StreamEvent::ThinkingDelta{"\xf0\x9f\x98\x80!"}},
       {ContentBlock::Thinking{"\xf0\x9f\x98\x80!", ""}, no_input}},
      {"escapes of every kind",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\b\f\r\u00C9\u00c9\u0041\/"}})",
       {StreamEvent::TextDelta{"\b\f\r\xc3\x89\xc3\x89"
                               "A/"}},
       {ContentBlock::Text{"\b\f\r\xc3\x89\xc3\x89"
                           "A/"},
        no_input}},
      {"characters at the edges of UTF-8",
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"\x7f\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"}}",
       {StreamEvent::TextDelta{
           "\x7f\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"}},
       {ContentBlock::Text{
            "\x7f\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        no_input}},
      {"bytes that are not UTF-8, each replaced",
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\xff"
       "b\"}}\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"\xc0\xaf\"}}\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"\xed\xa0\x80\"}}\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"\xf4\x90\x80\x80\"}}\n"
       "data: "
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"\xe2\x80\"}}",
       {StreamEvent::TextDelta{"a\xef\xbf\xbd"
                               "b"},
        StreamEvent::TextDelta{"\xef\xbf\xbd\xef\xbf\xbd"},
        StreamEvent::TextDelta{"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        StreamEvent::TextDelta{"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        StreamEvent::TextDelta{"\xef\xbf\xbd"}},
       {ContentBlock::Text{"a\xef\xbf\xbd"
                           "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                           "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        no_input}},
      {"escapes that are not valid",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d\u0041"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ude00"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d\ude0"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\u12g4"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\x"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\"}})",
       {},
       {no_input}},
      {"an index with a leading zero",
       R"({"type":"content_block_delta","index":00,"delta":{"type":"text_delta","text":"a"}})",
       {},
       {no_input}},
      {"a string after the delta's end",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"x":"}}"})",
       {StreamEvent::TextDelta{"a"}},
       {ContentBlock::Text{"a"}, no_input}},
      {"lone surrogate",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d"}})",
       {},
       {no_input}},
      {"members in another order, the delta's type after its text",
       R"({"delta":{"text":"x","type":"text_delta"},"index":0,"type":"content_block_delta"})",
       {StreamEvent::TextDelta{"x"}},
       {ContentBlock::Text{"x"}, no_input}},
      {"blanks between tokens and escaped names",
       "{ \"type\" :\t\"content_block_delta\" ,\t \"ind\\u0065x\" : 0 , \"delta\" : { "
       "\"t\\u0065xt\" : \"x\" , \"type\" : \"text_delta\" } }",
       {StreamEvent::TextDelta{"x"}},
       {ContentBlock::Text{"x"}, no_input}},
      {"extra members holding the same names deeper",
       R"({"type":"content_block_delta","extra":{"index":1,"delta":{"type":"text_delta","text":"no"}},"list":[{"text":"no"},"no",-1,2.5,true,null],"index":0,"delta":{"type":"text_delta","more":{"text":"no","type":"thinking_delta"},"text":"yes","also":[["no"]]}})",
       {StreamEvent::TextDelta{"yes"}},
       {ContentBlock::Text{"yes"}, no_input}},
      {"members given twice",
       R"({"type":"content_block_delta","index":1,"index":0,"delta":{"type":"thinking_delta","thinking":"no"},"delta":{"type":"thinking_delta","type":"text_delta","text":"a","text":"b"}})",
       {StreamEvent::TextDelta{"b"}},
       {ContentBlock::Text{"b"}, no_input}},
      {"the second delta lacks the first one's piece",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"delta":{"type":"text_delta"}})",
       {},
       {no_input}},
      {"the delta replaced by a value that is no object",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"delta":null})",
       {},
       {no_input}},
      {"a piece replaced by one that is no string",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":["b"]}})",
       {},
       {no_input}},
      {"the delta's type replaced by one that is no string",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","type":1}})",
       {},
       {no_input}},
      {"a piece of another kind than the delta's type",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","text":"a"}})",
       {},
       {no_input}},
      {"indexes that are no count, or past 64 bits, read as 0",
       R"({"type":"content_block_delta","index":1.0,"delta":{"type":"text_delta","text":"a"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":"1","delta":{"type":"text_delta","text":"b"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"c"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":{"a":1},"delta":{"type":"text_delta","text":"d"}})"
       "\n"
       R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"e"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":18446744073709551621,"delta":{"type":"text_delta","text":"f"}})",
       {StreamEvent::TextDelta{"a"}, StreamEvent::TextDelta{"b"}, StreamEvent::TextDelta{"c"},
        StreamEvent::TextDelta{"d"}, StreamEvent::TextDelta{"e"}, StreamEvent::TextDelta{"f"}},
       {ContentBlock::Text{"abcdef"}, no_input}},
      {"signature and tool input",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"hm"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":1,"delta":{"signature":"s\u003d","type":"signature_delta"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"q\": \"\\u00e9"}})"
       "\n"
       R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"}"}})",
       {StreamEvent::ThinkingDelta{"hm"}},
       {ContentBlock::Thinking{"hm", "s="},
        ContentBlock::ToolUse{"t", "n", core::Json{{"q", "\xc3\xa9"}}}}},
      {"the event's type given twice, the delta's last",
       R"({"type":"ping","type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})",
       {StreamEvent::TextDelta{"x"}},
       {ContentBlock::Text{"x"}, no_input}},
      {"the event's type given twice, another type last",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"},"type":"message_stop"})",
       {StreamEvent::MessageStop{}},
       {no_input}},
      {"a ping with members",
       R"({"type":"ping","delta":{"type":"text_delta","text":"x"},"n":[1]})",
       {},
       {no_input}},
      {"text after the event",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}} {})",
       {},
       {no_input}},
      {"an event not closed",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"})",
       {},
       {no_input}},
      {"a control character in the text",
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\tb\"}}",
       {},
       {no_input}},
      {"nesting at the deepest allowed",
       R"({"type":"content_block_delta","x":)" + nested_127 + closed_127 +
           R"(,"index":0,"delta":{"type":"text_delta","text":"x"}})",
       {StreamEvent::TextDelta{"x"}},
       {ContentBlock::Text{"x"}, no_input}},
      {"nesting one deeper",
       R"({"type":"content_block_delta","x":[)" + nested_127 + closed_127 +
           R"(],"index":0,"delta":{"type":"text_delta","text":"x"}})",
       {},
       {no_input}},
  };
  for (const auto& c : cases) {
    const auto r = read(frame_start + sse(c.line) + frame_stop);
    // The frame yields at least the tool start, and `front()` and `begin() + 1` below rely on
    // that.
    ASSERT_FALSE(r.events.empty()) << c.name;
    EXPECT_EQ(r.events.front(), StreamEvent(StreamEvent::ToolStart{"n"})) << c.name;
    // Skips the frame's tool start and compares the rest with the case.
    EXPECT_EQ(std::vector<StreamEvent>(r.events.begin() + 1, r.events.end()), c.events) << c.name;
    EXPECT_EQ(r.blocks, c.blocks) << c.name;

    // Every line of the case, each led by a type the full reading takes.
    std::string full_lines;
    // Walks the case line by line. On the last line `end` is `npos`, for which `substr` takes all
    // that is left, and `rest` then becomes empty and ends the loop.
    for (std::string_view rest = c.line; !rest.empty();) {
      const auto end = rest.find('\n');
      std::string line(rest.substr(0, end));
      // The first brace opens the event object, also on later lines, where `data: ` stands before
      // it. Inserting right behind it puts the extra `type` ahead of the line's own, so the line's
      // own is the last and wins.
      const std::size_t brace = line.find('{');
      line.insert(brace + 1, R"("type":"message_start",)");
      full_lines += line + "\n";
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    // Only the first line needs the prefix here, and each line already ends in a line feed, so
    // `sse` is not used.
    const auto full = read(frame_start + "data: " + full_lines + frame_stop);
    // Compared with the first reading, not with the case's expected values, so the two ways of
    // reading are held directly against each other.
    EXPECT_EQ(full.events, r.events) << c.name;
    EXPECT_EQ(full.blocks, r.blocks) << c.name;
  }

  // An index out of range is refused in either form, the error the same.
  const std::string large[] = {"4096", "18446744073709551615"};
  // The second form has `index` before `type`, so the check must not depend on the order of the
  // members.
  const char* forms[] = {
      R"({"type":"content_block_delta","index":%s,"delta":{"type":"text_delta","text":"a"}})",
      R"({"index":%s,"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})",
  };
  for (const auto& index : large) {
    for (const char* form : forms) {
      std::string line = form;
      // Swaps the two characters of the `%s` mark for the number; no format function is involved.
      line.replace(line.find("%s"), 2, index);
      test::FakeClock clock;
      // A new reader for each line, because the refusal before it would make every later `feed`
      // fail as well.
      api::StreamReader reader({}, clock, clock.now());
      auto result = reader.feed(sse(line));
      ASSERT_FALSE(result) << line;
      EXPECT_EQ(result.error(), "stream block index " + index + " is out of range") << line;
    }
  }
}

TEST(StreamReader, TimesFirstEventAndFirstToolUse) {
  test::FakeClock clock;
  const auto start = clock.now();
  // Times are measured from the `start` given here. The callback is empty, and the tool starts
  // below show that the reader has to cope with having nobody to tell.
  api::StreamReader reader({}, clock, start);
  clock.advance(5ms);
  // At 5 ms a ping arrives. It produces no event for the callback but still counts as the first
  // event of the stream.
  ASSERT_TRUE(reader.feed(sse(R"({"type":"ping"})")));
  clock.advance(5ms);
  ASSERT_TRUE(reader.feed(
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"s"}})") +
      sse(R"({"type":"content_block_stop","index":0})")));
  // The server tool started at 10 ms, and it does not count as a tool use for this time.
  EXPECT_EQ(reader.first_tool_at(), std::nullopt);
  clock.advance(5ms);
  ASSERT_TRUE(reader.feed(
      sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t"}})") +
      sse(R"({"type":"content_block_stop","index":1})")));
  clock.advance(5ms);
  // A second tool at 20 ms, which must not move the time already recorded.
  ASSERT_TRUE(reader.feed(
      sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"u"}})") +
      sse(R"({"type":"content_block_stop","index":2})")));
  // The ping at 5 ms and the first ordinary tool at 15 ms, each kept from its first occurrence.
  EXPECT_EQ(reader.first_event_at(), core::Clock::Duration(5ms));
  EXPECT_EQ(reader.first_tool_at(), core::Clock::Duration(15ms));
}

TEST(StreamReader, UsageFromStartAndDelta) {
  std::vector<std::string> log;
  core::set_log_sink([&](core::LogStream, const std::string& line) { log.push_back(line); });
  // A count of -1 is not accepted, so the field keeps its zero, and with no cache tokens there is
  // nothing to log.
  auto r = read(sse(
      R"({"type":"message_start","message":{"usage":{"input_tokens":7,"cache_creation_input_tokens":-1}}})"));
  core::set_log_sink({});
  EXPECT_EQ(r.usage, (api::Usage{.input_tokens = 7}));
  EXPECT_TRUE(log.empty());

  struct Case {
    const char* delta;
    api::Usage expected;
  };
  // Four different values, so that a count written to the wrong field is noticed.
  const api::Usage running{.input_tokens = 10,
                           .output_tokens = 20,
                           .cache_creation_input_tokens = 30,
                           .cache_read_input_tokens = 40};
  // Zero is treated by field: it replaces the output count but leaves the input and cache counts,
  // so a closing usage of zeros does not erase what the start reported. Negative numbers,
  // fractions, strings and null change nothing, nor does 4294967296, which is 2^32 and one too
  // large for 32 bits. The expected values are in the order input, output, cache creation, cache
  // read, which differs from the order in the JSON.
  const Case cases[] = {
      {R"({"output_tokens":0})", {10, 0, 30, 40}},
      {R"({"input_tokens":0,"cache_read_input_tokens":0,"cache_creation_input_tokens":0})",
       {10, 20, 30, 40}},
      {R"({"input_tokens":11,"output_tokens":21,"cache_read_input_tokens":41,"cache_creation_input_tokens":31})",
       {11, 21, 31, 41}},
      {R"({"input_tokens":-5,"output_tokens":1.5,"cache_read_input_tokens":"9"})",
       {10, 20, 30, 40}},
      {R"({"output_tokens":4294967296})", {10, 20, 30, 40}},
      {R"(null)", {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, as `apply_delta_usage` changes its argument in place.
    auto usage = running;
    api::apply_delta_usage(usage, core::Json::parse(c.delta));
    EXPECT_EQ(usage, c.expected) << c.delta;
  }
}

TEST(StreamReader, RefusesAnAbsurdBlockIndex) {
  test::FakeClock clock;
  // No block is opened in this test, so the two deltas that follow have nowhere to go, yet that is
  // not an error.
  api::StreamReader reader({}, clock, clock.now());
  // The largest allowed index works, and so does a negative one (read as 0).
  ASSERT_TRUE(reader.feed(sse(
      R"({"type":"content_block_delta","index":4095,"delta":{"type":"text_delta","text":"a"}})")));
  ASSERT_TRUE(reader.feed(sse(
      R"({"type":"content_block_delta","index":-3,"delta":{"type":"text_delta","text":"a"}})")));
  // This one is a start event, which shows that the limit applies there as it does to deltas.
  auto result = reader.feed(sse(
      R"({"type":"content_block_start","index":18446744073709551615,"content_block":{"type":"text"}})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "stream block index 18446744073709551615 is out of range");
  // Nothing more is read after the failure.
  EXPECT_FALSE(reader.feed(sse(R"({"type":"ping"})")));
}

// A line is refused once it is past its bound, whether it ended in the same chunk or has not
// ended yet; one at the bound is read. Either way the reader refuses what follows.
TEST(StreamReader, RefusesALinePastItsBound) {
  // The other bounds keep their defaults, far above what is fed here, so the line bound is the one
  // that can trip.
  const api::StreamBounds bounds{.event_line_bytes = 100};
  const std::string error = "a line of the model's reply is longer than 100 bytes";
  // "data: " and a ping whose padding fills the line exactly to the bound.
  const std::string head = R"(data: {"type":"ping","pad":")";
  const std::string tail = R"("})";
  // The head is 28 bytes and the tail 2, so 70 bytes of padding make exactly 100. The assertion
  // below guards this sum if the literals change.
  const std::string at_bound = head + std::string(100 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_bound.size(), 100u);
  {
    test::FakeClock clock;
    api::StreamReader reader({}, clock, clock.now(), bounds);
    // With its line feed this is 101 bytes and still passes: the line end is not counted.
    EXPECT_TRUE(reader.feed(at_bound + "\n"));
    // Shows that the line was really read as an event and not merely let through.
    EXPECT_TRUE(reader.first_event_at());
  }
  {
    test::FakeClock clock;
    api::StreamReader reader({}, clock, clock.now(), bounds);
    // One byte more makes 101. The leading `x` also means that it is no longer a `data:` line, and
    // the bound applies all the same.
    auto result = reader.feed("x" + at_bound + "\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
  {
    // Never ended: refused at the chunk that takes it past the bound.
    test::FakeClock clock;
    api::StreamReader reader({}, clock, clock.now(), bounds);
    const std::string piece(10, 'x');
    std::size_t fed = 0;
    // A default `expected<void, …>` holds success, which lets the loop below begin.
    std::expected<void, std::string> result;
    // The cap of 64 pieces ends the loop even if the reader never refuses, so the test fails and
    // does not hang.
    while (result && fed < 64) {
      result = reader.feed(piece);
      ++fed;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    // Ten pieces make 100 bytes, which is still allowed, and the eleventh brings 110. Waiting for
    // a line feed before checking would let the held line grow without end.
    EXPECT_EQ(fed, 11u);
    EXPECT_FALSE(reader.feed(sse(R"({"type":"ping"})")));
  }
  // The program's own bound (the model call's tests reach it through the network).
  EXPECT_EQ(api::kMaxEventLineBytes, std::size_t{16} << 20);
}

// What the model writes (text, thinking, signatures, tool input, read in either form of a delta)
// counts together toward its bound; a server tool's result counts toward the reply's.
TEST(StreamReader, RefusesAReplyPastItsBounds) {
  // The line bound is well above any line used here, so each refusal below comes from one of the
  // two reply bounds, and the error text tells which.
  const api::StreamBounds bounds{
      .event_line_bytes = 4096, .reply_text_bytes = 1000, .reply_bytes = 2000};
  const std::string piece(100, 'a');
  struct Case {
    std::string name;
    std::string line;  // one piece of the model's writing
  };
  // One case for each kind of delta, with the thinking one in a different member order so that the
  // other form of reading is counted too. No block is started, so the count does not depend on an
  // open block.
  const Case cases[] = {
      {"text", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                   piece + R"("}})"},
      {"thinking, members in another order",
       R"({"delta":{"thinking":")" + piece +
           R"(","type":"thinking_delta"},"type":"content_block_delta","index":1})"},
      {"signature",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta","signature":")" +
           piece + R"("}})"},
      {"tool input",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":")" +
           piece + R"("}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClock clock;
    api::StreamReader reader({}, clock, clock.now(), bounds);
    // Ten pieces of 100 bytes reach exactly 1000, which is allowed; the eleventh would make 1100.
    // The count is of the text itself and not of the JSON around it.
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(reader.feed(sse(c.line)));
    auto result = reader.feed(sse(c.line));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the model's reply holds more than 1000 bytes of text");
  }

  // Text and thinking together.
  {
    test::FakeClock clock;
    api::StreamReader reader({}, clock, clock.now(), bounds);
    // Five of each make 1000 bytes together, although neither kind alone is past 500. Separate
    // counters would let the next piece through.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(reader.feed(sse(cases[0].line)));
      ASSERT_TRUE(reader.feed(sse(cases[1].line)));
    }
    EXPECT_FALSE(reader.feed(sse(cases[0].line)));
  }

  // Results of a server tool, counted as their lines: 600 bytes each, the fourth is too many.
  {
    test::FakeClock clock;
    api::StreamReader reader({}, clock, clock.now(), bounds);
    // Pads the content so that the whole JSON line is 600 bytes whatever number of digits the
    // index has.
    auto result_line = [](std::size_t index) {
      const std::string head =
          R"({"type":"content_block_start","index":)" + std::to_string(index) +
          R"(,"content_block":{"type":"web_fetch_tool_result","tool_use_id":"s1","content":")";
      const std::string tail = R"("}})";
      return head + std::string(600 - head.size() - tail.size(), 'r') + tail;
    };
    // Three lines come to about 1800 bytes and fit within 2000; a fourth takes the total to about
    // 2400.
    for (std::size_t i = 0; i < 3; ++i)
      ASSERT_TRUE(reader.feed(sse(result_line(i)))) << i;
    auto result = reader.feed(sse(result_line(3)));
    ASSERT_FALSE(result);
    // The message names the reply's bound and does not mention text, so it can be told apart from
    // the one above.
    EXPECT_EQ(result.error(), "the model's reply holds more than 2000 bytes");
  }
  // The defaults used when no bounds are passed: 4 MiB for what the model writes and, next, 32 MiB
  // for the reply.
  EXPECT_EQ(api::kMaxReplyTextBytes, std::size_t{4} << 20);
  EXPECT_EQ(api::kMaxReplyBytes, std::size_t{32} << 20);
}

}  // namespace
