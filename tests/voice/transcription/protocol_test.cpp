/*
 * Checks the pure parts of live transcription without a network: turning server messages into
 * updates, building the bytes sent to the services, reading ticket and token replies, and merging
 * updates into a transcript. Both protocols take a message and a callback and return an expected
 * bool: true means the server has finished, an error means the stream failed. The Soniox protocol
 * carries finalized words from one message to the next, so its tests feed one object several
 * messages and clear the collected updates in between.
 */
#include "transcription/protocol.h"

#include <gtest/gtest.h>

#include "transcription/update.h"
#include "transcription/wire.h"

namespace {

using transcription::TranscriptUpdate;
using Kind = TranscriptUpdate::Kind;

struct Collected {
  std::vector<TranscriptUpdate> updates;
  // The callback holds a pointer to this object, so the object must stay in place for as long as
  // the callback is used.
  transcription::OnUpdate callback() {
    return [this](const TranscriptUpdate& u) { updates.push_back(u); };
  }
};

TranscriptUpdate partial(std::string text) {
  return {Kind::Partial, std::move(text)};
}
TranscriptUpdate final_(std::string text) {
  return {Kind::Final, std::move(text)};
}

TEST(LiveProtocol, MessagesBecomeUpdates) {
  struct Case {
    std::string message;
    std::vector<TranscriptUpdate> want;
    bool finished;
  };
  // Text is trimmed, including the no-break space. A blank partial is still reported, as empty
  // text, while a blank final is dropped. Broken JSON, unknown types and wrong field types are
  // skipped without an error, so one odd message does not end the stream.
  const std::vector<Case> cases{
      {R"({"type":"ready"})", {}, false},
      {R"({"type":"partial","text":"  hello wor "})", {partial("hello wor")}, false},
      {R"({"type":"partial","text":" \u00a0\n"})", {partial("")}, false},
      {R"({"type":"final","text":" hello world "})", {final_("hello world")}, false},
      {R"({"type":"final","text":"  \t "})", {}, false},
      {R"({"type":"partial"})", {}, false},
      {R"({"type":"final","text":5})", {}, false},
      {R"({"type":"speech_started","extra":1})", {}, false},
      {R"({"text":"no type"})", {}, false},
      {R"(not json)", {}, false},
      {R"(["type","end"])", {}, false},
      {R"({"type":"end","extra":true})", {}, true},
  };
  for (const auto& c : cases) {
    transcription::LiveProtocol protocol;
    Collected got;
    auto outcome = protocol.on_text(c.message, got.callback());
    // This checks only that there is no error; the bool inside, compared next, says whether the
    // server is done.
    ASSERT_TRUE(outcome) << c.message;
    EXPECT_EQ(*outcome, c.finished) << c.message;
    EXPECT_EQ(got.updates, c.want) << c.message;
  }
  EXPECT_EQ(transcription::LiveProtocol().end_message(), R"({"type":"stop"})");
  EXPECT_TRUE(transcription::is_live_ready(R"({"extra":[1],"type":"ready"})"));
  EXPECT_FALSE(transcription::is_live_ready(R"({"type":"partial","text":"ready"})"));
}

TEST(SonioxProtocol, FinalTokensWaitForAnEndpoint) {
  transcription::SonioxProtocol protocol;
  Collected got;
  // Final tokens are stored and provisional ones only shown: "Hello" and " there" are kept, " wor"
  // is added for this partial alone, and the joined text loses its leading space.
  auto first = protocol.on_text(
      R"({"tokens":[{"text":" Hello","is_final":true},{"text":" there","is_final":true},{"text":" wor","is_final":false}]})",
      got.callback());
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_EQ(got.updates, (std::vector{partial("Hello there wor")}));
  got.updates.clear();
  // The marker flushes the stored words as one final and is not part of the text. The empty
  // partial after it clears the provisional " wor" from the message before.
  auto second =
      protocol.on_text(R"({"tokens":[{"text":"<end>","is_final":true}]})", got.callback());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(got.updates, (std::vector{final_("Hello there"), partial("")}));
  got.updates.clear();
  // The other marker, whatever its is_final, and a marker amid words.
  auto third = protocol.on_text(
      R"({"tokens":[{"text":"one","is_final":true},{"text":"<fin>","is_final":false},{"text":" two","is_final":false}]})",
      got.callback());
  ASSERT_TRUE(third);
  // "one" is stored, "<fin>" flushes it although its is_final is false, and " two" after the
  // marker becomes the new partial, trimmed.
  EXPECT_EQ(got.updates, (std::vector{final_("one"), partial("two")}));
}

TEST(SonioxProtocol, FinishedReportsPendingFinalWithoutPartial) {
  {
    transcription::SonioxProtocol protocol;
    Collected got;
    ASSERT_TRUE(
        protocol.on_text(R"({"tokens":[{"text":"done ","is_final":true}]})", got.callback()));
    // Drops the partial "done" that the first message already reported, so only the finishing
    // message is checked below.
    got.updates.clear();
    auto outcome = protocol.on_text(R"({"tokens":[{"text":"x","is_final":false}],"finished":true})",
                                    got.callback());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    // Finishing flushes the stored "done " as a trimmed final. The provisional "x" in the same
    // message is lost, because nothing can confirm it any more.
    EXPECT_EQ(got.updates, (std::vector{final_("done")}));
  }
  {
    transcription::SonioxProtocol protocol;
    Collected got;
    // With no stored words, finishing reports no empty final.
    auto outcome = protocol.on_text(R"({"finished":true})", got.callback());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(got.updates.empty());
  }
}

TEST(SonioxProtocol, ErrorsAndEmptyMessages) {
  struct Case {
    std::string message;
    std::expected<bool, std::string> want;
  };
  // An error code wins over tokens in the same message, so "a" is not reported. A null code counts
  // as no error, and an error without a message keeps the trailing space after the colon. Unlike
  // the live protocol, a malformed message here is an error.
  const std::vector<Case> cases{
      {"{}", false},
      {R"({"tokens":[]})", false},
      {R"({"error_code":503,"error_message":"busy","tokens":[{"text":"a","is_final":true}]})",
       std::unexpected(std::string("Soniox error 503: busy"))},
      {R"({"error_code":400})", std::unexpected(std::string("Soniox error 400: "))},
      {R"({"error_code":null,"error_message":null})", false},
      {R"({"tokens":[{"text":"a"}]})",
       std::unexpected(std::string("invalid Soniox message: missing field `is_final`"))},
      {R"({"finished":"yes"})",
       std::unexpected(std::string(
           "invalid Soniox message: invalid type: string \"yes\", expected a boolean"))},
      {R"([1])",
       std::unexpected(std::string(
           "invalid Soniox message: invalid type: sequence, expected struct SonioxResponse"))},
  };
  for (const auto& c : cases) {
    transcription::SonioxProtocol protocol;
    Collected got;
    EXPECT_EQ(protocol.on_text(c.message, got.callback()), c.want) << c.message;
    EXPECT_TRUE(got.updates.empty()) << c.message;
  }
  transcription::SonioxProtocol protocol;
  Collected got;
  auto broken = protocol.on_text("{", got.callback());
  ASSERT_FALSE(broken);
  // Only the prefix is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(broken.error().starts_with("invalid Soniox message: ")) << broken.error();
  // An empty text message is what tells Soniox that the audio is over.
  EXPECT_EQ(protocol.end_message(), "");
}

TEST(Wire, MessagesAreCompactWithSortedKeys) {
  // The bodies are compared byte for byte, so key order and spacing are part of the contract:
  // "kind" sorts before "language", and that before "sessionId".
  EXPECT_EQ(
      transcription::live_open_body("0f8fad5b-d9cb-469f-a165-70867728950e"),
      R"({"kind":"open","language":"en","sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  EXPECT_EQ(transcription::live_renew_body("id-1", "site-9"),
            R"({"kind":"renew","sessionId":"id-1","site":"site-9"})");
  EXPECT_EQ(transcription::live_renew_message("T2"), R"({"ticket":"T2","type":"renew"})");
  EXPECT_EQ(
      transcription::soniox_config("key\"1"),
      R"({"api_key":"key\"1","audio_format":"pcm_s16le","enable_endpoint_detection":true,"language_hints":["en"],"model":"stt-rt-v4","num_channels":1,"sample_rate":16000})");
}

TEST(Wire, AudioFrameIsLittleEndianSixteenBit) {
  std::vector<std::int16_t> samples{1, -1, 0x1234, -32768, 32767};
  // The length 10 is needed because the bytes contain zeros; without it the string would end after
  // \x01. Low bytes come first: 0x1234 gives 34 12 and -32768 gives 00 80.
  EXPECT_EQ(transcription::audio_frame(samples),
            std::string("\x01\x00\xff\xff\x34\x12\x00\x80\xff\x7f", 10));
  EXPECT_EQ(transcription::audio_frame({}), "");
}

TEST(Wire, TicketsWithControlCharactersAreRefused) {
  // Tab and "~" mark the edges of what is accepted: tab is the one control character allowed, and
  // "~" sits just below the refused 0x7f.
  auto good = transcription::live_subprotocols("abc\tdef~");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<std::string>{"marrowlight-live.v1", "ticket.abc\tdef~"}));
  // The ticket travels in a request header, where a line break would end the line and begin
  // another header. The explicit length 3 keeps the zero byte inside the third-party-free string
  // "a\0b".
  for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"),
                          std::string("a\x7f"), std::string("a\0b", 3), std::string("\x1b")}) {
    EXPECT_EQ(transcription::live_subprotocols(bad),
              std::unexpected(std::string("failed to parse header value")));
  }
}

TEST(Wire, DescribeClose) {
  EXPECT_EQ(transcription::describe_close(std::nullopt), "socket closed");
  EXPECT_EQ(transcription::describe_close(net::WebSocketClosed{1011, "overloaded"}),
            "socket closed (1011 overloaded)");
  // An empty reason still leaves the space after the code.
  EXPECT_EQ(transcription::describe_close(net::WebSocketClosed{1000, ""}), "socket closed (1000 )");
  EXPECT_EQ(transcription::describe_close(net::WebSocketClosed{4321, "custom"}),
            "socket closed (4321 custom)");
}

TEST(Wire, TicketReader) {
  // The unknown member "extra" is ignored, so the server may add fields.
  auto read = transcription::read_live_ticket(
      R"({"ticket":"T","site":"s","url":"wss://x/","issuedAt":1000,"leaseExpiresAt":601000,"extra":[]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (transcription::LiveTicket{"T", "s", "wss://x/", 1000, 601000}));
  struct Case {
    std::string text;
    std::string error;
  };
  // Numbers are not rounded or converted: 1.5 is refused as a time and 7 as a ticket. The texts
  // carry no prefix, which leaves the caller free to add its own context.
  for (const auto& c : std::vector<Case>{
           {R"({"ticket":"T","site":"s","url":"u","issuedAt":1.5,"leaseExpiresAt":2})",
            "invalid type: floating point `1.5`, expected i64"},
           {R"({"ticket":"T","url":"u","issuedAt":1,"leaseExpiresAt":2})", "missing field `site`"},
           {R"({"ticket":7,"site":"s","url":"u","issuedAt":1,"leaseExpiresAt":2})",
            "invalid type: integer `7`, expected a string"},
           {R"("ticket")", "invalid type: string \"ticket\", expected struct LiveTicket"},
       }) {
    EXPECT_EQ(transcription::read_live_ticket(c.text), std::unexpected(c.error)) << c.text;
  }
  auto token = transcription::read_soniox_token(R"({"apiKey":"k","wsUrl":"wss://s/"})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->api_key, "k");
  EXPECT_EQ(transcription::read_soniox_token(R"({"apiKey":"k"})"),
            std::unexpected(std::string("missing field `wsUrl`")));
}

TEST(TranscriptBuffer, JoinsAndApplies) {
  EXPECT_EQ(transcription::joined("a", ""), "a");
  EXPECT_EQ(transcription::joined("", "b"), "b");
  EXPECT_EQ(transcription::joined("a", "b"), "a b");
  EXPECT_EQ(transcription::joined("", ""), "");
  transcription::TranscriptBuffer buffer;
  // A partial replaces the one before it, while a final is appended to the committed text and
  // clears the partial. "hello" and "world" are joined by one space, and "again" stays
  // provisional.
  buffer.apply(partial("hel"));
  buffer.apply(final_("hello"));
  EXPECT_EQ(buffer.committed, "hello");
  EXPECT_EQ(buffer.partial, "");
  buffer.apply(partial("wor"));
  buffer.apply(final_("world"));
  buffer.apply(partial("again"));
  EXPECT_EQ(buffer.committed, "hello world");
  EXPECT_EQ(buffer.partial, "again");
  EXPECT_EQ(transcription::provider_name(transcription::Provider::MarrowlightLive),
            "MarrowlightLive");
  EXPECT_EQ(transcription::provider_name(transcription::Provider::Soniox), "Soniox");
}

}  // namespace
