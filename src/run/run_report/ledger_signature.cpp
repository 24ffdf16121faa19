/*
 * Reduces a tool call and its result to one 64-bit number, so that repeated actions can be found
 * by comparing integers. counts_as_action first filters out calls that may repeat without meaning
 * a loop; action_signature then joins tool name, input and the start of the result and hashes them
 * with OpenSSL's SipHash. If that is unavailable, the standard hash takes over.
 */
#include "run_report/ledger_signature.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace run_report {
namespace {

// Actions of the computer tool that only look or wait; a run may repeat them freely.
constexpr std::array<std::string_view, 6> kPassiveComputerActions = {
    "scroll", "wait", "zoom", "cursor_position", "screenshot", "mouse_move"};

bool is_passive_computer_action(std::string_view action) {
  for (std::string_view passive : kPassiveComputerActions)
    if (action == passive) return true;
  return false;
}

// The string "action" of the input and of each element of its "actions" array.
std::vector<std::string> computer_action_names(const core::Json& input) {
  std::vector<std::string> names;
  if (!input.is_object()) return names;
  if (auto action = input.find("action"); action != input.end() && action->is_string())
    names.push_back(action->get<std::string>());
  if (auto actions = input.find("actions"); actions != input.end() && actions->is_array())
    for (const core::Json& step : *actions)
      if (step.is_object())
        if (auto action = step.find("action"); action != step.end() && action->is_string())
          names.push_back(action->get<std::string>());
  return names;
}

// Lets unique_ptr release the OpenSSL handle on every return path.
struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

EVP_MAC* siphash_algorithm() {
  // Fetched once, on first use, and owned by this static, so callers must not free it. A failed
  // fetch is remembered as null and not tried again.
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  return mac.get();
}

std::optional<std::uint64_t> siphash13_zero_key(std::string_view bytes) {
  EVP_MAC* mac = siphash_algorithm();
  if (mac == nullptr) return std::nullopt;
  std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return std::nullopt;

  // The parameters store pointers to these three variables, so they must live until EVP_MAC_init
  // has read them. The size is set to 8 to match the output buffer, and the rounds select
  // SipHash-1-3 instead of OpenSSL's default 2-4.
  std::size_t size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const std::array<unsigned char, 16> key{};
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  // The steps run in order and stop at the first failure. The final length test rejects a tag that
  // does not fill the buffer.
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size())
    return std::nullopt;

  // SipHash writes its 64-bit result little-endian.
  std::uint64_t value = 0;
  // Byte i lands at bit 8 * i, so output starting 01 02 followed by zeros becomes 0x0201 on any
  // host byte order.
  for (std::size_t i = 0; i < out.size(); ++i)
    value |= std::uint64_t{out[i]} << (8 * i);
  return value;
}

}  // namespace

bool counts_as_action(std::string_view tool_name, const core::Json& input,
                      std::string_view result) {
  if (core::trim(result).empty()) return false;
  if (tool_name == "browser_navigate" && input.is_object() && input.contains("wait_for_text"))
    return false;
  if (tool_name == "computer") {
    std::vector<std::string> actions = computer_action_names(input);
    // Starts false for an empty list, so a computer call that names no action still counts.
    bool all_passive = !actions.empty();
    // One active step is enough: "scroll" with "wait" is skipped, but "scroll" with any action
    // outside the passive list counts.
    for (const std::string& action : actions)
      if (!is_passive_computer_action(action)) all_passive = false;
    if (all_passive) return false;
  }
  return true;
}

std::uint64_t action_signature(std::string_view tool_name, const core::Json& input,
                               std::string_view result) {
  const std::string input_text = core::to_json_text(input);
  std::string fed;
  // Each part ends with the byte FF, which never occurs in valid UTF-8. Without it, "ab" then "c"
  // would feed the same bytes as "a" then "bc". Results that differ only beyond
  // kSignatureResultChars share a signature.
  for (std::string_view part : {tool_name, std::string_view(input_text),
                                core::take_scalars(result, kSignatureResultChars)}) {
    fed += part;
    fed += '\xFF';
  }
  if (std::optional<std::uint64_t> hash = siphash13_zero_key(fed)) return *hash;
  // Signatures are only compared within one run, so any stable hash keeps the repeat check
  // working if the crypto library cannot provide SipHash.
  static std::atomic<bool> warned{false};
  // exchange returns the previous value, so only the first caller logs, even when threads arrive
  // together.
  if (!warned.exchange(true)) {
    core::log("agent", "SipHash unavailable; repeat signatures use the standard hash");
  }
  return std::hash<std::string_view>{}(fed);
}

}  // namespace run_report
