/*
 * Turns messages into JSON and back, and into debug text. Writing has two routes: to_ordered_json
 * builds a JSON value, while to_json_text appends straight to a JsonWriter. Both must agree on
 * tags, member names and member order, so a new block kind or member has to be added to each.
 * Reading runs from parse_messages down through read_message and read_block to the items of a tool
 * result, and the first error travels back up unchanged while everything read so far is discarded.
 * The functions share no mutable state, only the tag table.
 */
#include "api/messages.h"
#include "core/debug_text.h"

#include <array>

#include "api/json_reading.h"
#include "core/json_writer.h"

namespace api {
namespace {

namespace jr = json_reading;
using core::OrderedJson;

// Dynamic values keep ascending key order; converting preserves it in the ordered writer.
OrderedJson dynamic(const core::Json& value) {
  return OrderedJson(value);
}

// Puts "type" in first. The ordered object keeps insertion order, so callers must add the other
// members afterwards, in the same order as the direct writers below.
OrderedJson tagged(std::string_view tag) {
  OrderedJson out = OrderedJson::object();
  out["type"] = tag;
  return out;
}

// Indexed by the position of the alternative in ContentBlock::Value, so both lists must keep the
// same order: ToolUse is alternative 2 and gets "tool_use". Swapping two entries in just one of
// them still compiles but writes wrong tags. read_block also prints this list when it meets an
// unknown tag.
constexpr std::array<std::string_view, 9> kBlockTags = {"text",
                                                        "image",
                                                        "tool_use",
                                                        "tool_result",
                                                        "thinking",
                                                        "redacted_thinking",
                                                        "server_tool_use",
                                                        "web_search_tool_result",
                                                        "web_fetch_tool_result"};

// Two tags are joined with "or", other counts become a list. A tool result item tagged `audio`
// gives "unknown variant `audio`, expected `text` or `image`"; an unknown block tag gives
// "expected one of `text`, `image`, ..." with all nine.
std::string unknown_variant_error(std::string_view tag, std::span<const std::string_view> tags) {
  std::string out = "unknown variant `" + std::string(tag) + "`, expected ";
  if (tags.size() == 2) {
    return out + "`" + std::string(tags[0]) + "` or `" + std::string(tags[1]) + "`";
  }
  out += "one of ";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(tags[i]) + "`";
  }
  return out;
}

// The tag of an internally tagged record; `expected` names the record when it is not an object.
core::Result<std::string> read_tag(const core::Json& value, std::string_view expected) {
  // This check has to come before the lookup: find returns nullptr for a non-object, so require
  // would report a missing `type` field instead of the wrong kind of value.
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, expected));
  auto tag = jr::require(value, "type");
  if (!tag) return std::unexpected(tag.error());
  if (!(*tag)->is_string()) {
    return core::fail(core::invalid_type_error(**tag, "variant identifier"));
  }
  return (*tag)->get<std::string>();
}

// Copies the member whatever its kind. Only absence is an error: `"input":null` is accepted and
// yields a JSON null.
core::Result<core::Json> require_any(const core::Json& object, std::string_view key) {
  auto member = jr::require(object, key);
  if (!member) return std::unexpected(member.error());
  return **member;
}

core::Result<ImageSource> require_source(const core::Json& object) {
  auto member = jr::require(object, "source");
  if (!member) return std::unexpected(member.error());
  return read_image_source(**member);
}

// The content must be an array, so a plain string such as `"content":"ok"` is refused. An empty
// array gives an empty list, and one unreadable item fails the whole result.
core::Result<std::vector<ToolResultContent>> require_items(const core::Json& object) {
  auto member = jr::require(object, "content");
  if (!member) return std::unexpected(member.error());
  const core::Json& list = **member;
  if (!list.is_array()) return core::fail(core::invalid_type_error(list, "a sequence"));
  std::vector<ToolResultContent> items;
  items.reserve(list.size());
  for (const auto& entry : list) {
    auto item = read_tool_result_content(entry);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// Dynamic values appear in debug text as plain JSON, not in the `Name { field: value }` form used
// for the records around them.
std::string dynamic_debug(const core::Json& value) {
  return core::to_json_text(value);
}

// Renders the items in order with `render`; an empty list gives "[]".
template <class Items, class Render>
std::string list_debug(const Items& items, Render render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += render(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string_view ContentBlock::tag() const {
  return kBlockTags[value.index()];
}

// --- writing ---------------------------------------------------------------------------------

OrderedJson to_ordered_json(const ImageSource& source) {
  OrderedJson out = OrderedJson::object();
  out["type"] = source.source_type;
  out["media_type"] = source.media_type;
  out["data"] = source.data;
  return out;
}

OrderedJson to_ordered_json(const ToolResultContent& item) {
  // With two alternatives, whatever is not a Text must be an Image, so the std::get below cannot
  // throw. A third alternative would need its own branch here, and likewise in write_item,
  // estimated_size and debug_string.
  if (const auto* text = item.get_if<ToolResultContent::Text>()) {
    OrderedJson out = tagged("text");
    out["text"] = text->text;
    return out;
  }
  OrderedJson out = tagged("image");
  out["source"] = to_ordered_json(std::get<ToolResultContent::Image>(item.value).source);
  return out;
}

OrderedJson to_ordered_json(const ContentBlock& block) {
  OrderedJson out = tagged(block.tag());
  // "type" is already in place from tagged(), so the branches only append the remaining members,
  // in the order they are to appear in the text.
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ContentBlock::Text>) {
          out["text"] = v.text;
        } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
          out["source"] = to_ordered_json(v.source);
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse> ||
                             std::is_same_v<T, ContentBlock::ServerToolUse>) {
          // Both kinds have the same members and differ only in the tag, which block.tag() has
          // already supplied.
          out["id"] = v.id;
          out["name"] = v.name;
          out["input"] = dynamic(v.input);
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolResult>) {
          out["tool_use_id"] = v.tool_use_id;
          // Created as an array rather than left as a default value, which would be null: a result
          // without items must be written as `[]`, because require_items refuses anything but an
          // array.
          OrderedJson items = OrderedJson::array();
          for (const auto& item : v.content)
            items.push_back(to_ordered_json(item));
          out["content"] = std::move(items);
        } else if constexpr (std::is_same_v<T, ContentBlock::Thinking>) {
          out["thinking"] = v.thinking;
          out["signature"] = v.signature;
        } else if constexpr (std::is_same_v<T, ContentBlock::RedactedThinking>) {
          out["data"] = v.data;
        } else {
          // Stops compilation when a new alternative has no branch of its own; otherwise it could
          // be written with the members of a web result.
          static_assert(std::is_same_v<T, ContentBlock::WebSearchToolResult> ||
                        std::is_same_v<T, ContentBlock::WebFetchToolResult>);
          out["tool_use_id"] = v.tool_use_id;
          out["content"] = dynamic(v.content);
        }
      },
      block.value);
  return out;
}

OrderedJson to_ordered_json(const Message& message) {
  OrderedJson out = OrderedJson::object();
  out["role"] = message.role;
  // Starts as an array for the same reason as the items of a tool result: read_message refuses a
  // null content.
  OrderedJson blocks = OrderedJson::array();
  for (const auto& block : message.content)
    blocks.push_back(to_ordered_json(block));
  out["content"] = std::move(blocks);
  return out;
}

OrderedJson to_ordered_json(const std::vector<Message>& messages) {
  OrderedJson out = OrderedJson::array();
  for (const auto& message : messages)
    out.push_back(to_ordered_json(message));
  return out;
}

// The texts are written straight from the records, without building a JSON value first: a
// history is saved after every step of a run and its texts are most of its size. The output is
// the same text the value's writer gives (the tests compare the two).
namespace {

using core::JsonWriter;

// `{"type":"base64","media_type":"image/jpeg","data":"..."}`
void write_source(JsonWriter& out, const ImageSource& source) {
  // The raw pieces carry the braces, member names, colons and commas. Values go through string(),
  // which adds the quotes and escapes, so they must never be passed to raw().
  out.raw(R"({"type":)");
  out.string(source.source_type);
  out.raw(R"(,"media_type":)");
  out.string(source.media_type);
  out.raw(R"(,"data":)");
  out.string(source.data);
  out.raw('}');
}

void write_item(JsonWriter& out, const ToolResultContent& item) {
  if (const auto* text = item.get_if<ToolResultContent::Text>()) {
    out.raw(R"({"type":"text","text":)");
    out.string(text->text);
  } else {
    out.raw(R"({"type":"image","source":)");
    write_source(out, std::get<ToolResultContent::Image>(item.value).source);
  }
  // Closes the item itself in both cases; for an image, write_source has already closed the inner
  // source object.
  out.raw('}');
}

// Each branch opens the object with its tag and leaves it open for the single closing brace at the
// end. The tags are spelled out in the literals and do not come from kBlockTags, so renaming one
// means changing both places.
void write_block(JsonWriter& out, const ContentBlock& block) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ContentBlock::Text>) {
          out.raw(R"({"type":"text","text":)");
          out.string(v.text);
        } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
          out.raw(R"({"type":"image","source":)");
          write_source(out, v.source);
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse> ||
                             std::is_same_v<T, ContentBlock::ServerToolUse>) {
          out.raw(std::is_same_v<T, ContentBlock::ToolUse> ? R"({"type":"tool_use","id":)"
                                                           : R"({"type":"server_tool_use","id":)");
          out.string(v.id);
          out.raw(R"(,"name":)");
          out.string(v.name);
          out.raw(R"(,"input":)");
          out.value(v.input);
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolResult>) {
          out.raw(R"({"type":"tool_result","tool_use_id":)");
          out.string(v.tool_use_id);
          out.raw(R"(,"content":[)");
          for (std::size_t i = 0; i < v.content.size(); ++i) {
            // The comma goes before every item but the first, which gives `[a,b]` for two items
            // and `[]` for none.
            if (i) out.raw(',');
            write_item(out, v.content[i]);
          }
          out.raw(']');
        } else if constexpr (std::is_same_v<T, ContentBlock::Thinking>) {
          out.raw(R"({"type":"thinking","thinking":)");
          out.string(v.thinking);
          out.raw(R"(,"signature":)");
          out.string(v.signature);
        } else if constexpr (std::is_same_v<T, ContentBlock::RedactedThinking>) {
          out.raw(R"({"type":"redacted_thinking","data":)");
          out.string(v.data);
        } else {
          static_assert(std::is_same_v<T, ContentBlock::WebSearchToolResult> ||
                        std::is_same_v<T, ContentBlock::WebFetchToolResult>);
          out.raw(std::is_same_v<T, ContentBlock::WebSearchToolResult>
                      ? R"({"type":"web_search_tool_result","tool_use_id":)"
                      : R"({"type":"web_fetch_tool_result","tool_use_id":)");
          out.string(v.tool_use_id);
          out.raw(R"(,"content":)");
          out.value(v.content);
        }
      },
      block.value);
  out.raw('}');
}

void write_message(JsonWriter& out, const Message& message) {
  out.raw(R"({"role":)");
  out.string(message.role);
  out.raw(R"(,"content":[)");
  for (std::size_t i = 0; i < message.content.size(); ++i) {
    if (i) out.raw(',');
    write_block(out, message.content[i]);
  }
  // Closes the content array and then the message object.
  out.raw("]}");
}

// Room for a block's fixed parts and a small dynamic value; texts that need escapes may still
// make the text grow once.
constexpr std::size_t kBlockRoom = 96;

std::size_t source_size(const ImageSource& source) {
  return source.source_type.size() + source.media_type.size() + source.data.size();
}

// About the size of the written text: its texts and each block's fixed parts.
std::size_t estimated_size(const Message& message) {
  // The fixed parts of a message, `{"role":"","content":[]}`, take 24 characters, so 32 also
  // leaves room for the comma between messages. A "user" message with the single text "hello" is
  // estimated at 32 + 4 + 96 + 5 = 137, while its text takes 58.
  std::size_t size = 32 + message.role.size();
  for (const ContentBlock& block : message.content) {
    size += kBlockRoom;
    std::visit(
        [&size](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ContentBlock::Text>) {
            size += v.text.size();
          } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
            size += source_size(v.source);
          } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse> ||
                               std::is_same_v<T, ContentBlock::ServerToolUse>) {
            // The size of `input` is unknown without writing it out, so only kBlockRoom stands for
            // it, as it does for the content of web results. A large value makes the estimate too
            // low, which costs a reallocation but does not change the text.
            size += v.id.size() + v.name.size();
          } else if constexpr (std::is_same_v<T, ContentBlock::ToolResult>) {
            size += v.tool_use_id.size();
            for (const ToolResultContent& item : v.content) {
              // Items have their own tags and braces, so each gets its own room: a result with
              // three items counts 4 * 96 plus its texts.
              size += kBlockRoom;
              if (const auto* text = item.get_if<ToolResultContent::Text>()) {
                size += text->text.size();
              } else {
                size += source_size(std::get<ToolResultContent::Image>(item.value).source);
              }
            }
          } else if constexpr (std::is_same_v<T, ContentBlock::Thinking>) {
            size += v.thinking.size() + v.signature.size();
          } else if constexpr (std::is_same_v<T, ContentBlock::RedactedThinking>) {
            size += v.data.size();
          } else {
            size += v.tool_use_id.size();
          }
        },
        block.value);
  }
  return size;
}

}  // namespace

// Starts with kBlockRoom alone and does not measure the block, so a longer text makes the buffer
// grow while it is written.
std::string to_json_text(const ContentBlock& block) {
  JsonWriter out(kBlockRoom);
  write_block(out, block);
  return out.take();
}
std::string to_json_text(const Message& message) {
  JsonWriter out(estimated_size(message));
  write_message(out, message);
  return out.take();
}
std::string to_json_text(const std::vector<Message>& messages) {
  // The two brackets around the list. An empty list is written as exactly `[]`, which
  // parse_messages reads back as an empty list.
  std::size_t size = 2;
  for (const Message& message : messages)
    size += estimated_size(message);
  JsonWriter out(size);
  out.raw('[');
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) out.raw(',');
    write_message(out, messages[i]);
  }
  out.raw(']');
  return out.take();
}

// --- strict reading --------------------------------------------------------------------------

core::Result<ImageSource> read_image_source(const core::Json& value) {
  // Members are read in the order below and the first failure returns, so when both `type` and
  // `data` are missing the error names `type`. The strings are taken as they are: neither the
  // encoding name, the media type nor the Base64 data is checked here.
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, "struct ImageSource"));
  ImageSource source;
  RECORD_TRY(source.source_type, jr::require_string(value, "type"));
  RECORD_TRY(source.media_type, jr::require_string(value, "media_type"));
  RECORD_TRY(source.data, jr::require_string(value, "data"));
  return source;
}

core::Result<ToolResultContent> read_tool_result_content(const core::Json& value) {
  // Used only for the error text. A new item kind needs an entry here as well as a branch below.
  static constexpr std::array<std::string_view, 2> kTags = {"text", "image"};
  auto tag = read_tag(value, "internally tagged enum ToolResultContent");
  if (!tag) return std::unexpected(tag.error());
  if (*tag == "text") {
    ToolResultContent::Text text;
    RECORD_TRY(text.text, jr::require_string(value, "text"));
    return text;
  }
  if (*tag == "image") {
    ToolResultContent::Image image;
    RECORD_TRY(image.source, require_source(value));
    return image;
  }
  return core::fail(unknown_variant_error(*tag, kTags));
}

core::Result<ContentBlock> read_block(const core::Json& value) {
  auto tag = read_tag(value, "internally tagged enum ContentBlock");
  if (!tag) return std::unexpected(tag.error());
  // Refers to the string inside `tag`, which lives until the function returns.
  const std::string& t = *tag;
  if (t == "text") {
    ContentBlock::Text v;
    RECORD_TRY(v.text, jr::require_string(value, "text"));
    return v;
  }
  if (t == "image") {
    ContentBlock::Image v;
    RECORD_TRY(v.source, require_source(value));
    return v;
  }
  if (t == "tool_use" || t == "server_tool_use") {
    // The shared members are read into locals first and the tag then decides which type they are
    // moved into, so both kinds fail with the same errors in the same order: id, name, input.
    std::string id, name;
    core::Json input;
    RECORD_TRY(id, jr::require_string(value, "id"));
    RECORD_TRY(name, jr::require_string(value, "name"));
    RECORD_TRY(input, require_any(value, "input"));
    if (t == "tool_use")
      return ContentBlock::ToolUse{std::move(id), std::move(name), std::move(input)};
    return ContentBlock::ServerToolUse{std::move(id), std::move(name), std::move(input)};
  }
  if (t == "tool_result") {
    ContentBlock::ToolResult v;
    RECORD_TRY(v.tool_use_id, jr::require_string(value, "tool_use_id"));
    // Unlike the web results below, whose content may be any JSON value, this content is read item
    // by item into typed records.
    RECORD_TRY(v.content, require_items(value));
    return v;
  }
  if (t == "thinking") {
    ContentBlock::Thinking v;
    RECORD_TRY(v.thinking, jr::require_string(value, "thinking"));
    RECORD_TRY(v.signature, jr::require_string(value, "signature"));
    return v;
  }
  if (t == "redacted_thinking") {
    ContentBlock::RedactedThinking v;
    RECORD_TRY(v.data, jr::require_string(value, "data"));
    return v;
  }
  if (t == "web_search_tool_result" || t == "web_fetch_tool_result") {
    std::string tool_use_id;
    core::Json content;
    RECORD_TRY(tool_use_id, jr::require_string(value, "tool_use_id"));
    RECORD_TRY(content, require_any(value, "content"));
    if (t == "web_search_tool_result") {
      return ContentBlock::WebSearchToolResult{std::move(tool_use_id), std::move(content)};
    }
    return ContentBlock::WebFetchToolResult{std::move(tool_use_id), std::move(content)};
  }
  // Every tag in kBlockTags has a branch above. One added to the table alone would still end up
  // here, refused by a message that lists it as expected.
  return core::fail(unknown_variant_error(t, kBlockTags));
}

// Content must be an array of blocks: `{"role":"user","content":"hi"}` is refused, while
// `"content":[]` gives a message without blocks. The role may be any string.
core::Result<Message> read_message(const core::Json& value) {
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, "struct Message"));
  Message message;
  RECORD_TRY(message.role, jr::require_string(value, "role"));
  auto content = jr::require(value, "content");
  if (!content) return std::unexpected(content.error());
  if (!(*content)->is_array()) {
    return core::fail(core::invalid_type_error(**content, "a sequence"));
  }
  message.content.reserve((*content)->size());
  for (const auto& entry : **content) {
    auto block = read_block(entry);
    // The error is passed on as it came, without the index of the block that caused it;
    // read_messages does the same for messages.
    if (!block) return std::unexpected(block.error());
    message.content.push_back(std::move(*block));
  }
  return message;
}

// A single message object is not accepted in place of a list. Order and duplicates are kept as
// they stand in the array.
core::Result<std::vector<Message>> read_messages(const core::Json& value) {
  if (!value.is_array()) return core::fail(core::invalid_type_error(value, "a sequence"));
  std::vector<Message> messages;
  messages.reserve(value.size());
  for (const auto& entry : value) {
    auto message = read_message(entry);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
  }
  return messages;
}

// Text that is not valid JSON fails in the first step, valid JSON of the wrong shape in the
// second. The readers copy what they take, so the result does not depend on the parsed value,
// which is gone on return.
core::Result<std::vector<Message>> parse_messages(std::string_view json_text) {
  auto value = core::parse_json(json_text);
  if (!value) return std::unexpected(value.error());
  return read_messages(*value);
}

// Leniency applies to the block as a whole, not to its parts: a tool_result with one good text and
// one item of unknown kind gives nothing, not a result holding just the text.
std::optional<ContentBlock> read_block_lenient(const core::Json& value) {
  auto block = read_block(value);
  if (!block) return std::nullopt;
  return std::move(*block);
}

// --- diagnostics -----------------------------------------------------------------------------

std::string debug_string(const ImageSource& source) {
  // The Base64 data is included in full, so the debug text of an image is at least as long as its
  // data.
  return "ImageSource { source_type: " + core::debug_quoted(source.source_type) +
         ", media_type: " + core::debug_quoted(source.media_type) +
         ", data: " + core::debug_quoted(source.data) + " }";
}

std::string debug_string(const ToolResultContent& item) {
  if (const auto* text = item.get_if<ToolResultContent::Text>()) {
    return "Text { text: " + core::debug_quoted(text->text) + " }";
  }
  return "Image { source: " + debug_string(std::get<ToolResultContent::Image>(item.value).source) +
         " }";
}

// Uses the names of the C++ types ("ToolUse"), not the JSON tags ("tool_use"), so the result is
// for people to read and read_block cannot take it back.
std::string debug_string(const ContentBlock& block) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ContentBlock::Text>) {
          return "Text { text: " + core::debug_quoted(v.text) + " }";
        } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
          return "Image { source: " + debug_string(v.source) + " }";
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse> ||
                             std::is_same_v<T, ContentBlock::ServerToolUse>) {
          const char* name = std::is_same_v<T, ContentBlock::ToolUse> ? "ToolUse" : "ServerToolUse";
          return std::string(name) + " { id: " + core::debug_quoted(v.id) +
                 ", name: " + core::debug_quoted(v.name) + ", input: " + dynamic_debug(v.input) +
                 " }";
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolResult>) {
          // The lambda is needed because debug_string is overloaded, and the bare name would not
          // tell list_debug which overload to use.
          return "ToolResult { tool_use_id: " + core::debug_quoted(v.tool_use_id) + ", content: " +
                 list_debug(v.content,
                            [](const ToolResultContent& item) { return debug_string(item); }) +
                 " }";
        } else if constexpr (std::is_same_v<T, ContentBlock::Thinking>) {
          return "Thinking { thinking: " + core::debug_quoted(v.thinking) +
                 ", signature: " + core::debug_quoted(v.signature) + " }";
        } else if constexpr (std::is_same_v<T, ContentBlock::RedactedThinking>) {
          return "RedactedThinking { data: " + core::debug_quoted(v.data) + " }";
        } else {
          // This branch takes whatever the ones above leave over, here the two web results. A new
          // block kind needs its own branch before it.
          const char* name = std::is_same_v<T, ContentBlock::WebSearchToolResult>
                                 ? "WebSearchToolResult"
                                 : "WebFetchToolResult";
          return std::string(name) + " { tool_use_id: " + core::debug_quoted(v.tool_use_id) +
                 ", content: " + dynamic_debug(v.content) + " }";
        }
      },
      block.value);
}

}  // namespace api
