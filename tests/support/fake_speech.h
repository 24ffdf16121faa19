// Scripted speech servers on the fake backend: one WebSocket route per wire protocol (the live
// service and Soniox), plus the backend's live-ticket and soniox-token replies.
//
//   test::FakeSpeechServer live(backend, "/live", test::FakeSpeechServer::Kind::live,
//                               {.on_end = {R"({"type":"end"})"}});
//   backend.on("POST", "/api/computer/transcription/live-ticket",
//              test::Reply{.body = test::live_ticket_json("t1", "s1", live.url(), 0, 600000)});
//   ... live.frames() ... live.wait_for_audio(3) ...
//
// The server records every frame it receives and can misbehave on cue: never ready, close early
// with a code, never finish after the end message, stall (stop reading), never answer a close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/websocket.h"
#include "support/fake_backend.h"

namespace test {

struct SpeechScript {
  // Sent as soon as the connection opens (the live server's ready message goes here).
  std::vector<std::string> greeting;
  // Sent after the n-th audio frame (counting from 1).
  std::map<std::size_t, std::vector<std::string>> after_audio;
  // Closes with this frame after the n-th audio frame.
  std::size_t close_after_audio = 0;
  net::WebSocketClosed close_frame{1011, "overloaded"};
  // Sent when the end message arrives (the live "stop", Soniox's empty text), after on_end_delay.
  std::vector<std::string> on_end;
  std::chrono::milliseconds on_end_delay{0};
  // Closes with close_frame right after the end message (and on_end).
  bool close_on_end = false;
  // Stops reading after the greeting: the client's sends pile up until they stall.
  bool stall = false;
  // Stops reading after the end message, so a close from the client is never answered.
  bool ignore_close = false;
};

class FakeSpeechServer {
 public:
  enum class Kind { live, soniox };

  FakeSpeechServer(FakeBackend& backend, std::string path, Kind kind, SpeechScript script);

  std::string url() const { return url_; }

  // Sends `text` right after the next audio frame that arrives: a message on the test's cue, for
  // one that must come between two steps of the test.
  void send_next(std::string text);

  struct Received {
    net::WebSocketEvent event;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<net::WebSocketEvent> frames() const;
  std::vector<std::string> texts() const;
  std::size_t audio_frames() const;
  std::size_t end_messages() const;
  std::size_t connections() const;
  // The client's close frame, once it came.
  std::optional<net::WebSocketClosed> client_close() const;
  // When each scripted text left the server, in order.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> sent() const;
  // The last upgrade request.
  std::optional<RecordedRequest> upgrade() const;

  bool wait_for_audio(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_client_close(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_connection(std::chrono::milliseconds limit = std::chrono::seconds(5));

  struct State;

 private:
  std::string url_;
  std::shared_ptr<State> state_;
};

// The live-ticket reply: {"issuedAt","leaseExpiresAt","site","ticket","url"}.
std::string live_ticket_json(const std::string& ticket, const std::string& site,
                             const std::string& url, std::int64_t issued_at,
                             std::int64_t lease_expires_at);
// The soniox-token reply: {"apiKey","wsUrl"}.
std::string soniox_token_json(const std::string& api_key, const std::string& ws_url);

}  // namespace test
