// The reader of a streamed model reply: server-sent events in, content blocks, token usage and
// live events out. It is a plain parser fed with the body's bytes as they arrive, so it can be
// driven by the HTTP stream, a test or a benchmark alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/messages.h"
#include "api/usage.h"
#include "core/clock.h"
#include "core/json.h"

namespace api {

// One live occurrence of a streamed reply, forwarded to the front end as it happens.
struct StreamEvent {
  struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
  };
  struct ThinkingDelta {
    std::string text;
    bool operator==(const ThinkingDelta&) const = default;
  };
  struct ToolStart {
    std::string name;  // empty when the block carried none
    bool operator==(const ToolStart&) const = default;
  };
  struct MessageStop {
    bool operator==(const MessageStop&) const = default;
  };
  using Value = std::variant<TextDelta, ThinkingDelta, ToolStart, MessageStop>;

  Value value;

  StreamEvent(TextDelta v) : value(std::move(v)) {}
  StreamEvent(ThinkingDelta v) : value(std::move(v)) {}
  StreamEvent(ToolStart v) : value(std::move(v)) {}
  StreamEvent(MessageStop v) : value(std::move(v)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const StreamEvent&) const = default;
};

// Merges the usage of a "message_delta": output_tokens replaces the running value whenever it is
// a count (0 included); the input and cache counts only when they are counts other than 0.
void apply_delta_usage(api::Usage& usage, const core::Json& delta_usage);

// Block indexes at or above this are refused: the proxy numbers a reply's blocks from 0, and a
// wild index must not make the reader allocate tables for it.
inline constexpr std::size_t kMaxBlockIndex = 4096;

// A reply past these bounds ends its call with an error instead of growing the program. One event
// is one line: a piece of text or a block's start. The largest a genuine reply sends is a server
// tool's result (a fetched page or document) in one line; 16 MiB is ample for it and keeps a peer
// that never ends its line from taking more.
inline constexpr std::size_t kMaxEventLineBytes = std::size_t{16} << 20;
// What the model writes in one reply (text, thinking, signatures, tool input) is at most the
// request's 16000 output tokens: a few hundred KiB even at the longest tokens. 4 MiB is ten times
// that.
inline constexpr std::size_t kMaxReplyTextBytes = std::size_t{4} << 20;
// Everything one reply leaves for the conversation, server tools' results included: the next
// request carries it all back, and the Messages API takes no request over 32 MB.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;

// The bounds a reader holds a reply to (the ones above; tests make them small).
struct StreamBounds {
  std::size_t event_line_bytes = kMaxEventLineBytes;
  std::size_t reply_text_bytes = kMaxReplyTextBytes;
  std::size_t reply_bytes = kMaxReplyBytes;
};

class StreamReader {
 public:
  using Emit = std::function<void(StreamEvent)>;

  // `emit` receives the live events in stream order; times are measured on `clock` from `start`.
  StreamReader(Emit emit, core::Clock& clock, core::Clock::Instant start, StreamBounds bounds = {});

  // Reads every complete line of the bytes received so far; a line is complete at its line
  // feed, so an event split across chunks is read once its end arrived. An error (an
  // out-of-range block index, a line or a reply past its bound) leaves the reader refusing
  // further input, its buffer emptied.
  std::expected<void, std::string> feed(std::string_view bytes);

  // In the order they were completed ("content_block_stop"), not by index.
  const std::vector<ContentBlock>& blocks() const { return blocks_; }
  std::vector<ContentBlock> take_blocks() { return std::move(blocks_); }
  const api::Usage& usage() const { return usage_; }
  // Until the first data line that was valid JSON, whatever its type.
  std::optional<core::Clock::Duration> first_event_at() const { return first_event_at_; }
  // Until the first completed "tool_use" block.
  std::optional<core::Clock::Duration> first_tool_at() const { return first_tool_at_; }
  // True once the reply's "message_stop" arrived: a body that ends before it was cut off.
  bool stopped() const { return stopped_; }
  // The message of an "error" event (the model or the proxy failed mid-reply), if one came.
  const std::optional<std::string>& error_event() const { return error_event_; }

 private:
  struct Block {
    std::string type;
    std::string text;
    std::string thinking;
    std::string signature;
    std::string input;  // tool input as received, JSON text in pieces
    std::string id;
    std::string name;
    core::Json result;  // web search / fetch result content; null by default
  };

  std::expected<void, std::string> read_line(std::string_view raw);
  // Counts `bytes` more of the reply's content (`written` by the model itself); an error past a
  // bound.
  std::expected<void, std::string> keep(std::size_t bytes, bool written);
  // Reads a text, thinking, signature or tool-input delta, or a ping, without building the
  // event's value; nullopt when the line is anything else, or not valid, and needs the full
  // reading.
  std::optional<std::expected<void, std::string>> read_frequent_event(std::string_view json);
  // A delta in the form the proxy writes, read from the line's bytes themselves; nullopt for
  // any other form, which the parser's events then give (FrequentEventSax).
  std::optional<std::expected<void, std::string>> read_plain_delta(std::string_view json);
  class FrequentEventSax;
  enum class DeltaKind : std::uint8_t { text, thinking, signature, input_json };
  // The kind a delta's "type" names, and the member holding its piece.
  static std::optional<DeltaKind> delta_kind(std::string_view type);
  static std::string_view piece_member(DeltaKind kind);
  // Adds a delta's piece to its block and forwards it; the piece is moved on to the live event.
  std::expected<void, std::string> apply_delta(std::uint64_t index, DeltaKind kind,
                                               std::string& piece);
  // `line_bytes`: the length of the event's JSON text.
  std::expected<void, std::string> handle(core::Json& event, std::size_t line_bytes);
  std::expected<Block*, std::string> block_at(std::uint64_t index);
  void on_message_start(const core::Json& event);
  std::expected<void, std::string> on_block_start(const core::Json& event, std::size_t line_bytes);
  std::expected<void, std::string> on_block_delta(core::Json& event);
  void on_block_stop(const core::Json& event);
  core::Clock::Duration elapsed() const { return clock_.now() - start_; }
  void emit(StreamEvent event) {
    if (emit_) emit_(std::move(event));
  }

  Emit emit_;
  core::Clock& clock_;
  core::Clock::Instant start_;
  StreamBounds bounds_;
  std::string buffer_;       // bytes not yet split into lines
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  std::optional<std::string> failure_;
  std::size_t text_bytes_ = 0;   // what the model wrote, kept in the tables
  std::size_t reply_bytes_ = 0;  // the same and the results of server tools
  std::vector<Block> tables_;
  std::vector<ContentBlock> blocks_;
  api::Usage usage_;
  std::optional<core::Clock::Duration> first_event_at_;
  std::optional<core::Clock::Duration> first_tool_at_;
  bool stopped_ = false;
  std::optional<std::string> error_event_;
};

}  // namespace api
