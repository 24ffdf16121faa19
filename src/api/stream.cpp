/*
 * Turns the bytes of a streamed model reply into live events and finished content blocks. `feed`
 * cuts the bytes into lines, `read_line` parses the data lines, and `handle` picks a handler by
 * event type. Each block grows in `tables_` under its index: the start event sets its type, deltas
 * append to it, and the stop event copies it to `blocks_`. Chunks must therefore arrive in stream
 * order, and a block that never stops stays out of `blocks_`. Unusable events are skipped, but a
 * block index out of range ends the reading for good.
 */
#include "api/stream.h"

#include <cstdint>

#include "core/dynamic_json.h"
#include "core/log.h"
#include "core/text.h"

namespace api {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

// A member that must be a count; anything else (missing, negative, fractional, too large) is not.
std::optional<std::uint32_t> count_member(const core::Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return core::json_integer<std::uint32_t>(*it);
}

// A missing member and one of another type both give an empty string, so callers need only test
// for empty.
std::string string_member(const core::Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The same without a copy, for a member only compared (valid while `object` is).
std::string_view string_view_member(const core::Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const core::Json* member(const core::Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

core::Json* mutable_member(core::Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The block index of an event; absent or not a non-negative integer counts as 0.
std::optional<std::uint64_t> index_of(const core::Json& event) {
  // Every path returns a value, which is why callers dereference the result unchecked. For example
  // 3 gives 3, while -3, 2.5 and "1" all give 0.
  auto it = event.find("index");
  if (it == event.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;
}

core::Json tool_input(const std::string& text) {
  // Empty text and text that does not parse both become {}, so the tool block is kept with an
  // empty input instead of being lost.
  if (text.empty()) return core::Json::object();
  auto parsed = core::parse_dynamic_json(text);
  return parsed ? std::move(*parsed) : core::Json::object();
}

// The text of an "error" event: its error's message, else the error's type.
std::string error_event_text(const core::Json& event) {
  if (auto it = event.find("error"); it != event.end() && it->is_object()) {
    if (std::string message = string_member(*it, "message"); !message.empty()) return message;
    if (std::string type = string_member(*it, "type"); !type.empty()) return type;
  }
  return "the reply stream reported an error";
}

}  // namespace

void apply_delta_usage(api::Usage& usage, const core::Json& delta_usage) {
  if (!delta_usage.is_object()) return;
  // Replaced even by 0, and never added up: counts of 10 and then 45 leave 45.
  if (auto v = count_member(delta_usage, "output_tokens")) usage.output_tokens = *v;
  // A zero must not wipe out what message_start reported: with 1200 input tokens stored, a delta
  // saying 0 leaves 1200, and one saying 1300 replaces it.
  auto replace_unless_zero = [&](std::string_view name, std::uint32_t& field) {
    if (auto v = count_member(delta_usage, name); v && *v != 0) field = *v;
  };
  replace_unless_zero("input_tokens", usage.input_tokens);
  replace_unless_zero("cache_read_input_tokens", usage.cache_read_input_tokens);
  replace_unless_zero("cache_creation_input_tokens", usage.cache_creation_input_tokens);
}

StreamReader::StreamReader(Emit emit, core::Clock& clock, core::Clock::Instant start)
    : emit_(std::move(emit)), clock_(clock), start_(start) {}

std::expected<void, std::string> StreamReader::feed(std::string_view bytes) {
  // A failure is final: later chunks are not read, and each further call returns the same error.
  if (failure_) return std::unexpected(*failure_);
  buffer_.append(bytes);
  // Lines are split on the byte 0x0A, which never occurs inside a multi-byte character, so a
  // character split across two chunks is decoded whole.
  std::size_t line_start = 0;
  for (;;) {
    // Bytes searched by an earlier call are not searched again. With "data:" held over, `scanned_`
    // is 5; after " {}\nda" arrives the search starts at 5 and finds the newline at 8. The next
    // search starts at 9 and finds none, so "da" is kept and `scanned_` becomes 2.
    auto newline = buffer_.find('\n', std::max(line_start, scanned_));
    if (newline == std::string::npos) break;
    auto result = read_line(std::string_view(buffer_).substr(line_start, newline - line_start));
    line_start = newline + 1;
    if (!result) {
      failure_ = result.error();
      buffer_.clear();
      scanned_ = 0;
      return result;
    }
  }
  // Done once after the loop, because the lines passed to `read_line` are views into the buffer.
  // What remains is an unfinished line without a newline, so all of it counts as scanned.
  buffer_.erase(0, line_start);
  scanned_ = buffer_.size();
  return {};
}

std::expected<void, std::string> StreamReader::read_line(std::string_view raw) {
  // Cheap rejections first: most lines that are not data lines (event names, blank lines) never
  // need decoding.
  if (raw.find("data:") == std::string_view::npos) return {};
  // Also drops the carriage return left when lines end in "\r\n".
  const std::string_view line = core::trim(raw);
  if (!line.starts_with(kDataPrefix)) return {};
  // The parser checks the text's encoding as it reads; only a line it refuses is decoded (bad
  // bytes replaced) and read again.
  auto value = core::parse_dynamic_json(line.substr(kDataPrefix.size()));
  if (!value && !core::is_valid_utf8(line)) {
    const std::string decoded = core::lossy_utf8(line);
    // The prefix is plain ASCII and survives the decoding unchanged, so the same length can be cut
    // off again.
    value = core::parse_dynamic_json(std::string_view(decoded).substr(kDataPrefix.size()));
  }
  // A data line that is still not JSON is skipped and does not fail the stream.
  if (!value) return {};
  // Set by the first line that parses, whatever its type, so a "ping" counts too.
  if (!first_event_at_) first_event_at_ = elapsed();
  return handle(*value);
}

std::expected<void, std::string> StreamReader::handle(core::Json& event) {
  if (!event.is_object()) return {};
  const std::string_view type = string_view_member(event, "type");
  if (type == "message_start") {
    on_message_start(event);
  } else if (type == "message_delta") {
    if (auto* usage = member(event, "usage")) apply_delta_usage(usage_, *usage);
  } else if (type == "message_stop") {
    stopped_ = true;
    emit(StreamEvent::MessageStop{});
  } else if (type == "content_block_start") {
    return on_block_start(event);
  } else if (type == "content_block_delta") {
    return on_block_delta(event);
  } else if (type == "content_block_stop") {
    on_block_stop(event);
  } else if (type == "error" && !error_event_) {
    // Only the first error is kept. It is recorded without failing `feed`, so later events are
    // still handled.
    error_event_ = error_event_text(event);
  }
  // "ping" and anything else: nothing.
  return {};
}

std::expected<StreamReader::Block*, std::string> StreamReader::block_at(const core::Json& event) {
  const auto index = *index_of(event);
  // Checked before the resize, so a huge index in the stream cannot force a huge allocation.
  if (index >= kMaxBlockIndex)
    return std::unexpected("stream block index " + std::to_string(index) + " is out of range");
  // Indexes may skip: index 2 on an empty table creates blocks 0, 1 and 2. Growing can move the
  // blocks, so use the returned pointer before the next call.
  if (index >= tables_.size()) tables_.resize(index + 1);
  return &tables_[index];
}

void StreamReader::on_message_start(const core::Json& event) {
  const auto* message = member(event, "message");
  if (!message || !message->is_object()) return;
  const auto* usage = member(*message, "usage");
  if (!usage || !usage->is_object()) return;
  // Here a missing count becomes 0, whereas `apply_delta_usage` leaves the old value in place.
  usage_.input_tokens = count_member(*usage, "input_tokens").value_or(0);
  usage_.cache_creation_input_tokens =
      count_member(*usage, "cache_creation_input_tokens").value_or(0);
  usage_.cache_read_input_tokens = count_member(*usage, "cache_read_input_tokens").value_or(0);
  if (usage_.cache_read_input_tokens != 0)
    core::log("api", "cache HIT: {} tokens read from cache", usage_.cache_read_input_tokens);
  if (usage_.cache_creation_input_tokens != 0)
    core::log("api", "cache WRITE: {} tokens written to cache", usage_.cache_creation_input_tokens);
}

std::expected<void, std::string> StreamReader::on_block_start(const core::Json& event) {
  const auto* content_block = member(event, "content_block");
  // Rejected before `block_at`, so an unusable event neither grows the table nor fails the stream.
  if (!content_block || !content_block->is_object()) return {};
  auto block = block_at(event);
  if (!block) return std::unexpected(block.error());
  Block& b = **block;
  b.type = string_member(*content_block, "type");
  if (b.type == "tool_use" || b.type == "server_tool_use") {
    b.id = string_member(*content_block, "id");
    b.name = string_member(*content_block, "name");
    // Announced as soon as the name is known, before any of the input has arrived; the finished
    // call is added only at the block's stop.
    emit(StreamEvent::ToolStart{b.name});
  } else if (b.type == "web_search_tool_result" || b.type == "web_fetch_tool_result") {
    b.id = string_member(*content_block, "tool_use_id");
    b.name.clear();
    // A result comes whole in its start event, so it is stored here and not gathered from deltas.
    if (const auto* content = member(*content_block, "content")) b.result = *content;
  }
  return {};
}

std::expected<void, std::string> StreamReader::on_block_delta(core::Json& event) {
  auto* delta = mutable_member(event, "delta");
  if (!delta || !delta->is_object()) return {};
  const std::string_view type = string_view_member(*delta, "type");
  const char* field = type == "text_delta"         ? "text"
                      : type == "thinking_delta"   ? "thinking"
                      : type == "signature_delta"  ? "signature"
                      : type == "input_json_delta" ? "partial_json"
                                                   : nullptr;
  // An unknown kind of delta is ignored, and the block index is not even looked at.
  if (!field) return {};
  auto* piece = mutable_member(*delta, field);
  if (!piece || !piece->is_string()) return {};
  auto block = block_at(event);
  if (!block) return std::unexpected(block.error());
  Block& b = **block;
  // The event is ours and read once: its text moves on to the live event.
  auto& text = piece->get_ref<std::string&>();
  if (type == "text_delta") {
    // Append before the emit: the move on the next line may leave `text` empty.
    b.text += text;
    emit(StreamEvent::TextDelta{std::move(text)});
  } else if (type == "thinking_delta") {
    b.thinking += text;
    emit(StreamEvent::ThinkingDelta{std::move(text)});
  } else if (type == "signature_delta") {
    b.signature += text;
  } else {
    // The pieces are fragments of one JSON text and need not parse alone, so they are only joined
    // here and parsed at the block's stop.
    b.input += text;
  }
  return {};
}

void StreamReader::on_block_stop(const core::Json& event) {
  const auto index = *index_of(event);
  // A stop for a block that was never seen is ignored; unlike `block_at`, this does not grow the
  // table.
  if (index >= tables_.size()) return;
  Block& b = tables_[index];
  if (b.type == "text") {
    // Blocks are added in the order they stop, and an empty one is left out.
    if (!b.text.empty()) blocks_.push_back(ContentBlock::Text{b.text});
  } else if (b.type == "thinking") {
    if (!b.thinking.empty()) blocks_.push_back(ContentBlock::Thinking{b.thinking, b.signature});
  } else if (b.type == "tool_use") {
    // A tool result refers to its call by id, so a call without one could not be answered and is
    // dropped.
    if (!b.id.empty()) {
      blocks_.push_back(ContentBlock::ToolUse{b.id, b.name, tool_input(b.input)});
      // Only "tool_use" blocks set this time; server tools do not.
      if (!first_tool_at_) first_tool_at_ = elapsed();
    }
  } else if (b.type == "server_tool_use") {
    if (!b.id.empty())
      blocks_.push_back(ContentBlock::ServerToolUse{b.id, b.name, tool_input(b.input)});
  } else if (b.type == "web_search_tool_result") {
    blocks_.push_back(ContentBlock::WebSearchToolResult{b.id, b.result});
  } else if (b.type == "web_fetch_tool_result") {
    blocks_.push_back(ContentBlock::WebFetchToolResult{b.id, b.result});
  }
}

}  // namespace api
