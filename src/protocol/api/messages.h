// The vocabulary of the model protocol: messages made of content blocks.
//
// One writer serves the model request and storage alike, so what is sent to the model proxy and
// what is stored for a conversation are the same text. Reading is strict: a stored history reads
// back whole or not at all; only `read_block_lenient` (used by conversation import) skips what it
// cannot read.
//
// Every record is a plain value: copying a message copies all of its blocks, images included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace api {

// How an image travels: always "base64" with media type "image/jpeg" for the program's images.
struct ImageSource {
  std::string source_type;  // written as "type"
  std::string media_type;
  std::string data;  // standard Base64 with padding, no line breaks

  bool operator==(const ImageSource&) const = default;
};

// One item of a tool result: a text or an image.
struct ToolResultContent {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    ImageSource source;
    bool operator==(const Image&) const = default;
  };
  using Value = std::variant<Text, Image>;

  Value value;

  ToolResultContent(Text t) : value(std::move(t)) {}
  ToolResultContent(Image i) : value(std::move(i)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
  bool operator==(const ToolResultContent&) const = default;
};

// One block of a message, tagged in JSON by its "type" member.
struct ContentBlock {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    ImageSource source;
    bool operator==(const Image&) const = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    core::Json input;  // the arguments exactly as the model gave them (any JSON value)
    bool operator==(const ToolUse&) const = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::vector<ToolResultContent> content;
    bool operator==(const ToolResult&) const = default;
  };
  struct Thinking {
    std::string thinking;
    std::string signature;
    bool operator==(const Thinking&) const = default;
  };
  struct RedactedThinking {
    std::string data;
    bool operator==(const RedactedThinking&) const = default;
  };
  struct ServerToolUse {
    std::string id;
    std::string name;
    core::Json input;
    bool operator==(const ServerToolUse&) const = default;
  };
  struct WebSearchToolResult {
    std::string tool_use_id;
    core::Json content;  // whatever the model side returned
    bool operator==(const WebSearchToolResult&) const = default;
  };
  struct WebFetchToolResult {
    std::string tool_use_id;
    core::Json content;
    bool operator==(const WebFetchToolResult&) const = default;
  };
  using Value = std::variant<Text, Image, ToolUse, ToolResult, Thinking, RedactedThinking,
                             ServerToolUse, WebSearchToolResult, WebFetchToolResult>;

  Value value;

  ContentBlock(Text v) : value(std::move(v)) {}
  ContentBlock(Image v) : value(std::move(v)) {}
  ContentBlock(ToolUse v) : value(std::move(v)) {}
  ContentBlock(ToolResult v) : value(std::move(v)) {}
  ContentBlock(Thinking v) : value(std::move(v)) {}
  ContentBlock(RedactedThinking v) : value(std::move(v)) {}
  ContentBlock(ServerToolUse v) : value(std::move(v)) {}
  ContentBlock(WebSearchToolResult v) : value(std::move(v)) {}
  ContentBlock(WebFetchToolResult v) : value(std::move(v)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
  // The JSON tag of this block ("text", "tool_use", ...).
  std::string_view tag() const;

  bool operator==(const ContentBlock&) const = default;
};

struct Message {
  std::string role;  // "user" or "assistant"; not restricted by the record
  std::vector<ContentBlock> content;

  bool operator==(const Message&) const = default;
};

// --- writing (compact JSON, members in declared order, dynamic values with sorted keys) -------

core::OrderedJson to_ordered_json(const ImageSource& source);
core::OrderedJson to_ordered_json(const ToolResultContent& item);
core::OrderedJson to_ordered_json(const ContentBlock& block);
core::OrderedJson to_ordered_json(const Message& message);
core::OrderedJson to_ordered_json(const std::vector<Message>& messages);

std::string to_json_text(const ContentBlock& block);
std::string to_json_text(const Message& message);
// A list of messages as one JSON array: the stored form of a history and the request's
// "messages" member.
std::string to_json_text(const std::vector<Message>& messages);

// --- strict reading ------------------------------------------------------------------------

core::Result<ImageSource> read_image_source(const core::Json& value);
core::Result<ToolResultContent> read_tool_result_content(const core::Json& value);
core::Result<ContentBlock> read_block(const core::Json& value);
core::Result<Message> read_message(const core::Json& value);
// Any unreadable message or block fails the whole list.
core::Result<std::vector<Message>> read_messages(const core::Json& value);
// From JSON text (the stored form); syntax errors name their line and column.
core::Result<std::vector<Message>> parse_messages(std::string_view json_text);

// --- lenient reading -----------------------------------------------------------------------

// A block, or nothing when the value fails any strict rule; the error is dropped.
std::optional<ContentBlock> read_block_lenient(const core::Json& value);

// --- diagnostics ---------------------------------------------------------------------------

// `ToolUse { id: "t1", name: "bash", input: {"command":"ls"} }` and the like.
std::string debug_string(const ImageSource& source);
std::string debug_string(const ToolResultContent& item);
std::string debug_string(const ContentBlock& block);

}  // namespace api
