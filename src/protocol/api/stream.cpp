#include "api/stream.h"

#include <array>
#include <cstdint>

#include "core/dynamic_json.h"
#include "core/log.h"
#include "core/text.h"

namespace api {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

// "16 MiB" for a whole number of MiB, else the bytes ("100 bytes").
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// A member that must be a count; anything else (missing, negative, fractional, too large) is not.
std::optional<std::uint32_t> count_member(const core::Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return core::json_integer<std::uint32_t>(*it);
}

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

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quote and the
// backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c)
    plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The value of four hex digits, or -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Decodes the JSON string whose text starts at `at`, just after its opening quote, appending
// it to `out`. Returns the position after the closing quote, or npos when the text is not a
// valid JSON string; `out` then holds part of it.
std::size_t decode_json_string(std::string_view text, std::size_t at, std::string& out) {
  std::size_t i = at;
  for (;;) {
    const std::size_t run = i;
    while (i < text.size() && kPlainStringByte[static_cast<unsigned char>(text[i])])
      ++i;
    out.append(text, run, i - run);
    if (i >= text.size()) return std::string_view::npos;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c >= 0x80) {
      const std::size_t length = core::utf8_sequence_length(text, i);
      if (length == 0) return std::string_view::npos;
      out.append(text, i, length);
      i += length;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) return std::string_view::npos;  // a control byte
    const char escaped = text[i + 1];
    i += 2;
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        out += escaped;
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:
        return std::string_view::npos;
    }
    const int unit = hex4(text, i);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return std::string_view::npos;
    i += 4;
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, static_cast<std::uint32_t>(unit));
      continue;
    }
    // A high surrogate: its low half must follow as the next escape.
    if (i + 2 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::string_view::npos;
    const int low = hex4(text, i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return std::string_view::npos;
    i += 6;
    append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                         (static_cast<std::uint32_t>(low) - 0xDC00));
  }
}

}  // namespace

void apply_delta_usage(api::Usage& usage, const core::Json& delta_usage) {
  if (!delta_usage.is_object()) return;
  if (auto v = count_member(delta_usage, "output_tokens")) usage.output_tokens = *v;
  auto replace_unless_zero = [&](std::string_view name, std::uint32_t& field) {
    if (auto v = count_member(delta_usage, name); v && *v != 0) field = *v;
  };
  replace_unless_zero("input_tokens", usage.input_tokens);
  replace_unless_zero("cache_read_input_tokens", usage.cache_read_input_tokens);
  replace_unless_zero("cache_creation_input_tokens", usage.cache_creation_input_tokens);
}

StreamReader::StreamReader(Emit emit, core::Clock& clock, core::Clock::Instant start,
                           StreamBounds bounds)
    : emit_(std::move(emit)), clock_(clock), start_(start), bounds_(bounds) {}

std::expected<void, std::string> StreamReader::feed(std::string_view bytes) {
  if (failure_) return std::unexpected(*failure_);
  buffer_.append(bytes);
  auto fail = [this](std::string why) -> std::expected<void, std::string> {
    failure_ = why;
    // The memory goes back at once, not when the reader goes.
    std::string().swap(buffer_);
    scanned_ = 0;
    tables_ = {};
    blocks_ = {};
    return std::unexpected(std::move(why));
  };
  const std::string too_long = fmt::format("a line of the model's reply is longer than {}",
                                           size_text(bounds_.event_line_bytes));
  // Lines are split on the byte 0x0A, which never occurs inside a multi-byte character, so a
  // character split across two chunks is decoded whole.
  std::size_t line_start = 0;
  for (;;) {
    auto newline = buffer_.find('\n', std::max(line_start, scanned_));
    if (newline == std::string::npos) break;
    if (newline - line_start > bounds_.event_line_bytes) return fail(too_long);
    auto result = read_line(std::string_view(buffer_).substr(line_start, newline - line_start));
    line_start = newline + 1;
    if (!result) return fail(std::move(result.error()));
  }
  buffer_.erase(0, line_start);
  scanned_ = buffer_.size();
  // A line that never ends is refused as soon as it is past the bound.
  if (buffer_.size() > bounds_.event_line_bytes) return fail(too_long);
  return {};
}

std::expected<void, std::string> StreamReader::keep(std::size_t bytes, bool written) {
  reply_bytes_ += bytes;
  if (written) text_bytes_ += bytes;
  if (text_bytes_ > bounds_.reply_text_bytes)
    return std::unexpected(fmt::format("the model's reply holds more than {} of text",
                                       size_text(bounds_.reply_text_bytes)));
  if (reply_bytes_ > bounds_.reply_bytes)
    return std::unexpected(
        fmt::format("the model's reply holds more than {}", size_text(bounds_.reply_bytes)));
  return {};
}

std::expected<void, std::string> StreamReader::read_line(std::string_view raw) {
  // Cheap rejections first: most lines that are not data lines (event names, blank lines) never
  // need decoding.
  if (raw.find("data:") == std::string_view::npos) return {};
  const std::string_view line = core::trim(raw);
  if (!line.starts_with(kDataPrefix)) return {};
  const std::string_view json = line.substr(kDataPrefix.size());
  if (auto read = read_frequent_event(json)) return std::move(*read);
  // The parser checks the text's encoding as it reads; only a line it refuses is decoded (bad
  // bytes replaced) and read again.
  auto value = core::parse_dynamic_json(json);
  if (!value && !core::is_valid_utf8(line)) {
    const std::string decoded = core::lossy_utf8(line);
    value = core::parse_dynamic_json(std::string_view(decoded).substr(kDataPrefix.size()));
  }
  if (!value) return {};
  if (!first_event_at_) first_event_at_ = elapsed();
  return handle(*value, json.size());
}

// Takes an event's members as the parser meets them and keeps only what a delta or a ping needs:
// the event's type and index, and the delta's type and pieces. Members come in any order and
// may be given twice, the last one counting as in the full reading; any other member is passed
// over. Seeing the event is of another type (or no object at all), it stops, leaving the line
// to the full reading, which also takes every line this one refuses.
class StreamReader::FrequentEventSax {
 public:
  using number_integer_t = core::Json::number_integer_t;
  using number_unsigned_t = core::Json::number_unsigned_t;
  using number_float_t = core::Json::number_float_t;
  using string_t = core::Json::string_t;
  using binary_t = core::Json::binary_t;

  enum class Type : std::uint8_t { none, delta, ping };

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(number_integer_t) { return other_value(); }
  bool number_unsigned(number_unsigned_t value) {
    if (pending_ != Member::index) return other_value();
    pending_ = Member::none;
    index_ = value;
    return true;
  }
  bool number_float(number_float_t, const string_t&) { return other_value(); }
  bool binary(binary_t&) { return other_value(); }
  bool string(string_t& value) {
    switch (pending_) {
      case Member::type:
        pending_ = Member::none;
        type_ = value == "content_block_delta" ? Type::delta
                : value == "ping"              ? Type::ping
                                               : Type::none;
        return type_ != Type::none;
      case Member::delta_type:
        pending_ = Member::none;
        kind_ = delta_kind(value);
        return true;
      case Member::text:
      case Member::thinking:
      case Member::signature:
      case Member::partial_json: {
        const auto slot = piece_slot(pending_);
        pending_ = Member::none;
        // The parser hands its own buffer, free to be taken: the piece is not copied.
        pieces_[slot].swap(value);
        has_piece_[slot] = true;
        return true;
      }
      default:
        return other_value();
    }
  }

  bool start_object(std::size_t) {
    if (++depth_ > core::kMaxJsonDepth) return false;
    if (depth_ == 1) return true;
    if (pending_ == Member::delta) {
      pending_ = Member::none;
      forget_delta();
      delta_is_object_ = true;
      in_delta_ = true;
      return true;
    }
    return other_value();
  }
  bool end_object() {
    if (depth_-- == 2) in_delta_ = false;
    return true;
  }
  bool start_array(std::size_t) {
    if (++depth_ > core::kMaxJsonDepth || depth_ == 1) return false;
    return other_value();
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& name) {
    if (depth_ == 1) {
      pending_ = name == "type"    ? Member::type
                 : name == "index" ? Member::index
                 : name == "delta" ? Member::delta
                                   : Member::none;
    } else if (depth_ == 2 && in_delta_) {
      pending_ = name == "type"           ? Member::delta_type
                 : name == "text"         ? Member::text
                 : name == "thinking"     ? Member::thinking
                 : name == "signature"    ? Member::signature
                 : name == "partial_json" ? Member::partial_json
                                          : Member::none;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Type type() const { return type_; }
  std::uint64_t index() const { return index_; }
  // The delta's kind and its piece, when the delta is an object naming a kind whose piece is a
  // string; null otherwise (the event then carries nothing to add).
  std::string* piece(DeltaKind& kind) {
    if (!delta_is_object_ || !kind_) return nullptr;
    kind = *kind_;
    const auto slot = static_cast<std::size_t>(kind);
    return has_piece_[slot] ? &pieces_[slot] : nullptr;
  }

 private:
  // What the next value is, for the members this reader keeps; a value is always the next
  // thing the parser reports after its name.
  enum class Member : std::uint8_t {
    none,
    type,
    index,
    delta,
    delta_type,
    text,
    thinking,
    signature,
    partial_json,
  };

  static std::size_t piece_slot(Member member) {
    switch (member) {
      case Member::text:
        return static_cast<std::size_t>(DeltaKind::text);
      case Member::thinking:
        return static_cast<std::size_t>(DeltaKind::thinking);
      case Member::signature:
        return static_cast<std::size_t>(DeltaKind::signature);
      default:
        return static_cast<std::size_t>(DeltaKind::input_json);
    }
  }

  void forget_delta() {
    kind_.reset();
    has_piece_ = {};
  }

  // A value that is not what a kept member needs: an index that is no count reads as 0, a delta
  // or piece of another kind counts as absent, and an event type that is no string leaves the
  // event to the full reading (which ignores it). A value outside any object is no event.
  bool other_value() {
    const Member member = pending_;
    pending_ = Member::none;
    switch (member) {
      case Member::none:
        return depth_ != 0;
      case Member::type:
        return false;
      case Member::index:
        index_ = 0;
        return true;
      case Member::delta:
        forget_delta();
        delta_is_object_ = false;
        return true;
      case Member::delta_type:
        kind_.reset();
        return true;
      default:
        has_piece_[piece_slot(member)] = false;
        return true;
    }
  }

  int depth_ = 0;
  bool in_delta_ = false;  // the object open at depth 2 is the event's delta
  Member pending_ = Member::none;
  Type type_ = Type::none;
  std::uint64_t index_ = 0;
  bool delta_is_object_ = false;
  std::optional<DeltaKind> kind_;
  std::array<std::string, 4> pieces_;
  std::array<bool, 4> has_piece_{};
};

std::optional<StreamReader::DeltaKind> StreamReader::delta_kind(std::string_view type) {
  if (type == "text_delta") return DeltaKind::text;
  if (type == "thinking_delta") return DeltaKind::thinking;
  if (type == "signature_delta") return DeltaKind::signature;
  if (type == "input_json_delta") return DeltaKind::input_json;
  return std::nullopt;
}

std::string_view StreamReader::piece_member(DeltaKind kind) {
  switch (kind) {
    case DeltaKind::text:
      return "text";
    case DeltaKind::thinking:
      return "thinking";
    case DeltaKind::signature:
      return "signature";
    case DeltaKind::input_json:
      return "partial_json";
  }
  return {};
}

std::optional<std::expected<void, std::string>> StreamReader::read_plain_delta(
    std::string_view json) {
  // The proxy writes every delta in the one form below, without blanks; a line of that form
  // means what it says, with no member given twice and none besides. The piece's text is
  // decoded straight onto its block. Whatever is not plainly right here (an index out of
  // range, a string that is not valid) is left to the parser, which then decides as for any
  // other line.
  constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
  constexpr std::string_view kDelta = R"(,"delta":{"type":")";
  constexpr std::string_view kTail = "}}";
  struct Form {
    std::string_view kind_and_name;  // from the delta's type to the piece's opening quote
    DeltaKind kind;
  };
  static constexpr Form kForms[] = {
      {R"(text_delta","text":")", DeltaKind::text},
      {R"(thinking_delta","thinking":")", DeltaKind::thinking},
      {R"(signature_delta","signature":")", DeltaKind::signature},
      {R"(input_json_delta","partial_json":")", DeltaKind::input_json},
  };
  if (!json.starts_with(kHead) || !json.ends_with(kTail)) return std::nullopt;
  std::size_t at = kHead.size();
  // A count as the reader of numbers takes it: no leading zero, and few enough digits to fit.
  const std::size_t digits_start = at;
  std::uint64_t index = 0;
  while (at < json.size() && json[at] >= '0' && json[at] <= '9' && at - digits_start < 19)
    index = index * 10 + static_cast<std::uint64_t>(json[at++] - '0');
  const std::size_t digits = at - digits_start;
  if (digits == 0 || (digits > 1 && json[digits_start] == '0') || index >= kMaxBlockIndex)
    return std::nullopt;
  if (json.substr(at, kDelta.size()) != kDelta) return std::nullopt;
  at += kDelta.size();
  const Form* form = nullptr;
  for (const auto& f : kForms) {
    if (json.substr(at, f.kind_and_name.size()) == f.kind_and_name) {
      form = &f;
      break;
    }
  }
  if (!form) return std::nullopt;
  at += form->kind_and_name.size();

  if (index >= tables_.size()) tables_.resize(index + 1);
  Block& b = tables_[index];
  std::string& field = form->kind == DeltaKind::text        ? b.text
                       : form->kind == DeltaKind::thinking  ? b.thinking
                       : form->kind == DeltaKind::signature ? b.signature
                                                            : b.input;
  const std::size_t old_size = field.size();
  const std::size_t end = decode_json_string(json, at, field);
  if (end != json.size() - kTail.size()) {
    field.resize(old_size);
    return std::nullopt;
  }
  if (!first_event_at_) first_event_at_ = elapsed();
  if (auto kept = keep(field.size() - old_size, true); !kept) return kept;
  if (form->kind == DeltaKind::text)
    emit(StreamEvent::TextDelta{field.substr(old_size)});
  else if (form->kind == DeltaKind::thinking)
    emit(StreamEvent::ThinkingDelta{field.substr(old_size)});
  return std::expected<void, std::string>{};
}

std::optional<std::expected<void, std::string>> StreamReader::read_frequent_event(
    std::string_view json) {
  if (auto read = read_plain_delta(json)) return read;
  FrequentEventSax sax;
  if (!core::Json::sax_parse(json.begin(), json.end(), &sax, core::Json::input_format_t::json,
                             true) ||
      sax.type() == FrequentEventSax::Type::none) {
    return std::nullopt;
  }
  if (!first_event_at_) first_event_at_ = elapsed();
  if (sax.type() == FrequentEventSax::Type::ping) return std::expected<void, std::string>{};
  DeltaKind kind{};
  std::string* piece = sax.piece(kind);
  if (!piece) return std::expected<void, std::string>{};
  return apply_delta(sax.index(), kind, *piece);
}

std::expected<void, std::string> StreamReader::handle(core::Json& event, std::size_t line_bytes) {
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
    return on_block_start(event, line_bytes);
  } else if (type == "content_block_delta") {
    return on_block_delta(event);
  } else if (type == "content_block_stop") {
    on_block_stop(event);
  } else if (type == "error" && !error_event_) {
    error_event_ = error_event_text(event);
  }
  // "ping" and anything else: nothing.
  return {};
}

std::expected<StreamReader::Block*, std::string> StreamReader::block_at(std::uint64_t index) {
  if (index >= kMaxBlockIndex)
    return std::unexpected("stream block index " + std::to_string(index) + " is out of range");
  if (index >= tables_.size()) tables_.resize(index + 1);
  return &tables_[index];
}

void StreamReader::on_message_start(const core::Json& event) {
  const auto* message = member(event, "message");
  if (!message || !message->is_object()) return;
  const auto* usage = member(*message, "usage");
  if (!usage || !usage->is_object()) return;
  usage_.input_tokens = count_member(*usage, "input_tokens").value_or(0);
  usage_.cache_creation_input_tokens =
      count_member(*usage, "cache_creation_input_tokens").value_or(0);
  usage_.cache_read_input_tokens = count_member(*usage, "cache_read_input_tokens").value_or(0);
  if (usage_.cache_read_input_tokens != 0)
    core::log("api", "cache HIT: {} tokens read from cache", usage_.cache_read_input_tokens);
  if (usage_.cache_creation_input_tokens != 0)
    core::log("api", "cache WRITE: {} tokens written to cache", usage_.cache_creation_input_tokens);
}

std::expected<void, std::string> StreamReader::on_block_start(const core::Json& event,
                                                              std::size_t line_bytes) {
  const auto* content_block = member(event, "content_block");
  if (!content_block || !content_block->is_object()) return {};
  auto block = block_at(*index_of(event));
  if (!block) return std::unexpected(block.error());
  Block& b = **block;
  b.type = string_member(*content_block, "type");
  if (b.type == "tool_use" || b.type == "server_tool_use") {
    b.id = string_member(*content_block, "id");
    b.name = string_member(*content_block, "name");
    emit(StreamEvent::ToolStart{b.name});
  } else if (b.type == "web_search_tool_result" || b.type == "web_fetch_tool_result") {
    b.id = string_member(*content_block, "tool_use_id");
    b.name.clear();
    // A result is kept as its line brought it.
    if (auto kept = keep(line_bytes, false); !kept) return kept;
    if (const auto* content = member(*content_block, "content")) b.result = *content;
  }
  return {};
}

std::expected<void, std::string> StreamReader::on_block_delta(core::Json& event) {
  auto* delta = mutable_member(event, "delta");
  if (!delta || !delta->is_object()) return {};
  const auto kind = delta_kind(string_view_member(*delta, "type"));
  if (!kind) return {};
  auto* piece = mutable_member(*delta, piece_member(*kind));
  if (!piece || !piece->is_string()) return {};
  // The event is ours and read once: its text moves on to the live event.
  return apply_delta(*index_of(event), *kind, piece->get_ref<std::string&>());
}

std::expected<void, std::string> StreamReader::apply_delta(std::uint64_t index, DeltaKind kind,
                                                           std::string& piece) {
  auto block = block_at(index);
  if (!block) return std::unexpected(block.error());
  if (auto kept = keep(piece.size(), true); !kept) return kept;
  Block& b = **block;
  switch (kind) {
    case DeltaKind::text:
      b.text += piece;
      emit(StreamEvent::TextDelta{std::move(piece)});
      break;
    case DeltaKind::thinking:
      b.thinking += piece;
      emit(StreamEvent::ThinkingDelta{std::move(piece)});
      break;
    case DeltaKind::signature:
      b.signature += piece;
      break;
    case DeltaKind::input_json:
      b.input += piece;
      break;
  }
  return {};
}

void StreamReader::on_block_stop(const core::Json& event) {
  const auto index = *index_of(event);
  if (index >= tables_.size()) return;
  Block& b = tables_[index];
  if (b.type == "text") {
    if (!b.text.empty()) blocks_.push_back(ContentBlock::Text{b.text});
  } else if (b.type == "thinking") {
    if (!b.thinking.empty()) blocks_.push_back(ContentBlock::Thinking{b.thinking, b.signature});
  } else if (b.type == "tool_use") {
    if (!b.id.empty()) {
      blocks_.push_back(ContentBlock::ToolUse{b.id, b.name, tool_input(b.input)});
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
