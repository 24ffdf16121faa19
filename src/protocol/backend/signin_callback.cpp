/*
 * Turns the bytes a browser sends to the local listener into a verdict, and builds the addresses
 * and replies sent back. judge_callback_request takes the first two words of the request line and
 * hands the target to parse_callback_target. The state is only extracted here; comparing it with
 * the expected one is left to the caller.
 */
#include "backend/signin_callback.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/text.h"

namespace backend {

const std::string_view kErrorPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Marrowlight Computer</title>"
    "</head><body style=\"font-family:-apple-system,system-ui,sans-serif;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0;color:#1f1d2b\"><p>Sign-in "
    "could not be completed. Return to Marrowlight Computer and try again.</p></body></html>";

std::optional<CallbackParams> parse_callback_target(std::string_view target) {
  // A request target is only a path and query, so a scheme and host are put in front to let the
  // URL parser accept it.
  std::string text = "http://127.0.0.1";
  text += target;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  // Dot segments are resolved before the comparison, so "/x/../callback" also matches.
  url.normalize_path();
  if (url.encoded_path() != "/callback") return std::nullopt;

  boost::urls::encoding_opts form;
  // Form encoding writes a space as "+", so "a+b" is read as "a b".
  form.space_as_plus = true;
  std::optional<std::string> code;
  std::optional<std::string> state;
  for (auto param : url.params(form)) {
    if (param.key == "code") code = param.value;
    if (param.key == "state") state = param.value;
  }
  if (!code || !state) return std::nullopt;
  return CallbackParams{std::move(*code), std::move(*state)};
}

bool callback_request_complete(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos ||
         received.size() >= kMaxCallbackRequestBytes;
}

CallbackVerdict judge_callback_request(std::string_view received) {
  // The views below point into this string, so it must outlive them; the returned parameters are
  // copies.
  std::string text = core::lossy_utf8(received);
  std::string_view line = text;
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  // The words of the request line, split at white space.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // Stops after two words, so the HTTP version is not examined. For "GET /callback" the first word
  // spans 0 to 3, the space is skipped, and the second starts at 4.
  while (pos < line.size() && words.size() < 2) {
    std::size_t start = pos;
    char32_t c = core::next_scalar(line, pos);
    if (core::is_white_space(c)) continue;
    std::size_t end = pos;
    while (end < line.size()) {
      // Looks ahead with a separate index, so the white space that ends a word is not included in
      // it.
      std::size_t next = end;
      if (core::is_white_space(core::next_scalar(line, next))) break;
      end = next;
    }
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  if (words.size() < 2 || words[0] != "GET") return kBadRequest;
  auto params = parse_callback_target(words[1]);
  if (!params) return kNotFound;
  return std::move(*params);
}

std::string error_page_reply(std::string_view status) {
  std::string reply = "HTTP/1.1 ";
  reply += status;
  reply += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Must equal the byte count of the page appended below, or the browser would cut it short or
  // wait for more.
  reply += std::to_string(kErrorPage.size());
  reply += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  reply += kErrorPage;
  return reply;
}

std::string return_address(std::string_view base, std::string_view query) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  std::string address(base);
  address += "/home/computer?";
  address += query;
  return address;
}

std::string redirect_reply(std::string_view base, std::string_view query) {
  std::string reply = "HTTP/1.1 302 Found\r\nLocation: ";
  reply += return_address(base, query);
  reply += "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return reply;
}

std::expected<std::string, std::string> connect_address(std::string_view base, unsigned short port,
                                                        std::string_view state,
                                                        std::string_view challenge) {
  // The base is not trimmed here, unlike in return_address, so it must come without a trailing
  // slash.
  std::string text(base);
  text += "/home/computer/connect";
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  boost::urls::url url(*parsed);
  // This is a view onto url: each append percent-encodes its value and edits url itself, which is
  // why the buffer returned below contains the query.
  auto params = url.params();
  std::string port_text = std::to_string(port);
  params.append({"port", port_text});
  params.append({"state", state});
  params.append({"challenge", challenge});
  return std::string(url.buffer());
}

}  // namespace backend
