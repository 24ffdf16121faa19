/*
 * Holds the permission mode and pairs each question to the user with its answer. request() stores
 * a one-shot sender under a fresh id, announces the request and suspends; resolve() takes that
 * sender out of the map and sends the answer, which resumes it. A PendingRequest in the coroutine
 * frame cleans up however the wait ends. The mode, its file path and the pending map each have
 * their own mutex, and no two of these are held together.
 */
#include "approvals/approvals.h"

#include "core/codec.h"
#include "core/log.h"
#include "rt/channel.h"

namespace approvals {

// Keeps one request open; going away (answered, stopped or abandoned) withdraws it and reports
// it resolved.
class PendingRequest {
 public:
  // events is kept by reference and must outlive the request.
  PendingRequest(std::string id, std::shared_ptr<Approvals> approvals, ApprovalEvents& events)
      : id_(std::move(id)), approvals_(std::move(approvals)), events_(events) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  // The entry goes before the event is sent, so an answer arriving during the event finds no
  // request and resolve() returns false. A std::exception from the event is logged here because
  // one leaving a destructor would end the program.
  ~PendingRequest() {
    approvals_->forget(id_);
    try {
      events_.resolved(id_);
    } catch (const std::exception& e) {
      core::log_error("agent", "Approval resolved event failed: {}", e.what());
    }
  }

 private:
  std::string id_;
  std::shared_ptr<Approvals> approvals_;
  ApprovalEvents& events_;
};

std::shared_ptr<Approvals> Approvals::load(std::filesystem::path mode_file) {
  const PermissionMode mode = read_mode_file(mode_file);
  return std::make_shared<Approvals>(std::move(mode_file), mode);
}

PermissionMode Approvals::mode() const {
  std::lock_guard lock(mode_mutex_);
  return mode_;
}

std::filesystem::path Approvals::mode_file() const {
  std::lock_guard lock(path_mutex_);
  return mode_file_;
}

std::expected<void, std::string> Approvals::set_mode(PermissionMode mode) {
  auto written = write_mode_file(mode_file(), mode);
  if (!written) return written;
  std::lock_guard lock(mode_mutex_);
  mode_ = mode;
  return {};
}

void Approvals::rescope(std::filesystem::path mode_file, bool reset) {
  if (reset) {
    {
      // This lock must end before set_mode, which locks path_mutex_ again through mode_file().
      std::lock_guard lock(path_mutex_);
      mode_file_ = std::move(mode_file);
    }
    (void)set_mode(PermissionMode::smart);
    // Even when the file could not be written, the new account must not inherit the previous
    // account's mode.
    std::lock_guard lock(mode_mutex_);
    mode_ = PermissionMode::smart;
    return;
  }
  PermissionMode read;
  {
    std::lock_guard lock(path_mutex_);
    mode_file_ = std::move(mode_file);
    read = read_mode_file(mode_file_);
  }
  std::lock_guard lock(mode_mutex_);
  mode_ = read;
}

boost::asio::awaitable<Answer> Approvals::request(ApprovalEvents& events, const ToolCall& call,
                                                  AskReason reason) {
  std::string id = core::uuid_v4();
  auto [sender, receiver] = rt::oneshot<bool>();
  {
    std::lock_guard lock(pending_mutex_);
    pending_.insert_or_assign(id, std::move(sender));
  }
  // From here on the request is resolved exactly once, by the guard.
  PendingRequest guard(id, shared_from_this(), events);

  const auto& meta = call.classified.meta;
  ApprovalRequest payload{
      .id = id,
      .tool_name = call.tool_name,
      .summary = call.classified.summary,
      .risk = meta.risk,
      .scope = meta.scope,
      .sensitive = meta.sensitive,
      .reversible = meta.reversible,
      .reason = std::string(ask_reason_text(reason)),
      .command = call.command,
  };
  // The entry is in the map already, so an answer that comes back at once finds it.
  events.requested(payload);

  const std::optional<bool> allowed = co_await receiver.receive();
  co_return allowed.value_or(false) ? Answer::approved : Answer::denied;
}

bool Approvals::resolve(std::string_view id, bool allow) {
  std::optional<rt::OneshotSender<bool>> sender;
  {
    std::lock_guard lock(pending_mutex_);
    auto entry = pending_.find(id);
    if (entry == pending_.end()) return false;
    // The sender is moved out so that send() runs after the lock is released; whatever the answer
    // wakes can then take pending_mutex_ itself, as forget() does.
    sender.emplace(std::move(entry->second));
    pending_.erase(entry);
  }
  return sender->send(allow);
}

void Approvals::forget(const std::string& id) {
  // Declared before the lock, so it is destroyed after the unlock. After resolve() the entry is
  // gone already and nothing happens.
  std::optional<rt::OneshotSender<bool>> sender;
  std::lock_guard lock(pending_mutex_);
  if (auto entry = pending_.find(id); entry != pending_.end()) {
    sender.emplace(std::move(entry->second));
    pending_.erase(entry);
  }
}

}  // namespace approvals
