/*
 * Records from the sound server's default source and hands float samples to a callback.
 * default_input connects, asks the server for its default source and that source's format, and
 * returns a device that shares the connection. The device opens streams whose callbacks run on the
 * loop's own thread. Callers make a request under the loop's lock, then wait; a callback stores
 * the result and signals, and the caller checks again. Device and streams share ownership of the
 * connection, so it closes when the last of them goes.
 */
#include "linux_pulse/pulse_microphone.h"

#include <pulse/pulseaudio.h>

#include <atomic>

namespace linux_pulse {

namespace {

// A short fragment: the server's default (about 2 s) would hold back every word and cut the
// last ones off at stop.
constexpr pa_usec_t kFragment = 20 * 1000;

// Reads the context's latest error, so it has to be called before another operation changes it.
std::string context_error(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

// Only wakes whoever waits on the loop; the waiter reads the new state itself.
void signal_loop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The threaded main loop and its context. Everything that touches the context holds the loop's
// lock; callbacks run on the loop's thread with the lock held.
struct Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool started = false;

  // Must run without the loop's lock held by the caller, because stopping joins the loop's thread,
  // which needs that lock to finish. The context goes before the loop whose API it uses. If the
  // thread never started, there is nothing to disconnect or stop.
  ~Connection() {
    if (started) {
      pa_threaded_mainloop_lock(loop);
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    }
    if (context) pa_context_unref(context);
    if (loop) pa_threaded_mainloop_free(loop);
  }

  // Waits (lock held) until `op` has run; false when the connection broke meanwhile.
  bool finish(pa_operation* op) {
    // A null operation means the request could not even be issued.
    if (!op) return false;
    // Waiting releases the lock so the loop's thread can run the callback, and takes it again
    // before returning. The operation's callback has to signal the loop, or this sleeps on.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop);
    // An operation cut off by a lost connection ends as cancelled, not done.
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }
};

// Declare it after the shared_ptr that owns the loop: locals are destroyed in reverse order, so
// the lock is released before the connection can be torn down.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

std::expected<std::shared_ptr<Connection>, std::string> connect() {
  auto connection = std::make_shared<Connection>();
  connection->loop = pa_threaded_mainloop_new();
  if (!connection->loop) return std::unexpected(std::string("cannot create the audio loop"));
  connection->context =
      pa_context_new(pa_threaded_mainloop_get_api(connection->loop), "Marrowlight Computer");
  if (!connection->context) return std::unexpected(std::string("cannot create the audio context"));
  pa_context_set_state_callback(connection->context, signal_loop, connection->loop);
  // The flag keeps the library from starting a sound server when none runs. No lock is needed yet,
  // as the loop's thread has not started.
  if (pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(context_error(connection->context));
  }
  // Taken before the thread starts, so no state change can slip by between the check below and the
  // wait.
  Lock lock(connection->loop);
  if (pa_threaded_mainloop_start(connection->loop) < 0) {
    return std::unexpected(std::string("cannot start the audio thread"));
  }
  connection->started = true;
  for (;;) {
    auto state = pa_context_get_state(connection->context);
    if (state == PA_CONTEXT_READY) break;
    // Failed and terminated are the states that are not good; the connecting ones are, and lead to
    // another wait.
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(context_error(connection->context));
    pa_threaded_mainloop_wait(connection->loop);
  }
  return connection;
}

// Lives on the stack of default_input and is filled in by callbacks on the loop's thread, which is
// why finish has to see each operation end before the function goes on.
struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::string name;
  bool found = false;
  bool monitor = false;
  pa_sample_spec spec{};
};

// Everything the loop thread touches for one stream; it lives until the stream was torn down.
struct StreamState {
  std::shared_ptr<Connection> connection;
  pa_stream* stream = nullptr;
  platform::InputDataCallback on_data;
  platform::InputErrorCallback on_error;
  bool closing = false;   // our own teardown: not an error
  bool reported = false;  // one error line per stream

  // Called from the loop's callbacks with the lock held, so plain flags are enough. A lost
  // connection can fail both the context and the stream; only the first to arrive reaches
  // on_error.
  void report(std::string message) {
    if (closing || reported) return;
    reported = true;
    on_error(std::move(message));
  }
};

void on_readable(pa_stream* stream, std::size_t, void* user) {
  auto* state = static_cast<StreamState*>(user);
  // Several fragments may be waiting, so it reads until the buffer is empty. on_data runs on the
  // loop's thread under the lock, and a slow one holds up all the audio of this connection.
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      state->report(context_error(state->connection->context));
      return;
    }
    // Zero bytes means an empty buffer, with nothing to drop. A hole has a null pointer but a
    // nonzero size, and must still be dropped to move past it.
    if (bytes == 0) break;
    // A hole (data lost by the server) has no samples to give: skip it.
    if (data) state->on_data({static_cast<const float*>(data), bytes / sizeof(float)});
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* user) {
  auto* state = static_cast<StreamState*>(user);
  auto now = pa_stream_get_state(stream);
  if (now == PA_STREAM_FAILED) state->report(context_error(state->connection->context));
  // Signals on each change, good or bad, because open_stream sleeps until the stream is ready or
  // has failed.
  pa_threaded_mainloop_signal(state->connection->loop, 0);
}

// Takes the place of signal_loop while a stream is open, so it has to signal as well as report.
void on_context_state(pa_context* context, void* user) {
  auto* state = static_cast<StreamState*>(user);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) state->report(context_error(context));
  pa_threaded_mainloop_signal(state->connection->loop, 0);
}

class PulseStream final : public platform::InputStream {
 public:
  explicit PulseStream(std::unique_ptr<StreamState> state) : state_(std::move(state)) {}
  ~PulseStream() override {
    auto& connection = *state_->connection;
    // With the lock held no callback can be running, so state_ can be taken apart. The lock ends
    // with this body, before state_ lets go of what may be the last share of the connection.
    Lock lock(connection.loop);
    state_->closing = true;
    // The context can outlive this stream through the device, so it must not keep a pointer to
    // state_.
    pa_context_set_state_callback(connection.context, signal_loop, connection.loop);
    pa_stream_set_read_callback(state_->stream, nullptr, nullptr);
    pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
    pa_stream_disconnect(state_->stream);
    pa_stream_unref(state_->stream);
  }

 private:
  std::unique_ptr<StreamState> state_;
};

class PulseDevice final : public platform::InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, std::string source,
              platform::InputFormat format)
      : connection_(std::move(connection)), source_(std::move(source)), format_(format) {}

  platform::InputFormat format() const override { return format_; }

  std::expected<std::unique_ptr<platform::InputStream>, std::string> open_stream(
      platform::InputDataCallback on_data, platform::InputErrorCallback on_error) override {
    auto& connection = *connection_;
    Lock lock(connection.loop);
    // Keeps the source's rate and channel count but asks for native floats, which on_readable's
    // cast relies on; the server converts the samples.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, format_.sample_rate,
                        static_cast<std::uint8_t>(format_.channels)};
    pa_stream* stream = pa_stream_new(connection.context, "Microphone", &spec, nullptr);
    if (!stream) return std::unexpected(context_error(connection.context));
    auto state = std::make_unique<StreamState>();
    state->connection = connection_;
    state->stream = stream;
    state->on_data = std::move(on_data);
    state->on_error = std::move(on_error);
    // The callbacks keep this raw pointer. It stays valid when the unique_ptr moves into
    // PulseStream, since the object itself does not move.
    pa_stream_set_state_callback(stream, on_stream_state, state.get());
    pa_stream_set_read_callback(stream, on_readable, state.get());
    pa_context_set_state_callback(connection.context, on_context_state, state.get());
    // PulseStream undoes the callbacks above whichever way this ends.
    auto made = std::make_unique<PulseStream>(std::move(state));
    pa_buffer_attr attr;
    // The value -1 leaves a setting to the server; only the fragment size is chosen here.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // For one channel at 48,000 Hz, 20 ms is 960 samples of 4 bytes, so 3,840 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    if (pa_stream_connect_record(stream, source_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return std::unexpected(context_error(connection.context));
    }
    for (;;) {
      auto now = pa_stream_get_state(stream);
      if (now == PA_STREAM_READY) break;
      // The error text is made before `made` is destroyed, so the teardown cannot change it.
      if (!PA_STREAM_IS_GOOD(now)) return std::unexpected(context_error(connection.context));
      pa_threaded_mainloop_wait(connection.loop);
    }
    return made;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
  platform::InputFormat format_;
};

}  // namespace

std::expected<std::unique_ptr<platform::InputDevice>, std::string>
PulseMicrophone::default_input() {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  auto& c = **connection;
  Lock lock(c.loop);
  SourceQuery query{c.loop};
  auto server_info = [](pa_context*, const pa_server_info* info, void* user) {
    auto* q = static_cast<SourceQuery*>(user);
    // The name is copied because the info is valid only during the callback.
    if (info && info->default_source_name) q->name = info->default_source_name;
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  if (!c.finish(pa_context_get_server_info(c.context, server_info, &query))) {
    return std::unexpected(context_error(c.context));
  }
  if (query.name.empty()) return std::unexpected(std::string(platform::kNoInputDevice));
  // Runs once with the source and once more with a null info that ends the list, so null must
  // leave the stored values alone.
  auto source_info = [](pa_context*, const pa_source_info* info, int, void* user) {
    auto* q = static_cast<SourceQuery*>(user);
    if (info) {
      q->found = true;
      q->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      q->spec = info->sample_spec;
    }
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  if (!c.finish(
          pa_context_get_source_info_by_name(c.context, query.name.c_str(), source_info, &query))) {
    return std::unexpected(context_error(c.context));
  }
  // A sink's monitor is the speakers, never to be transcribed.
  if (!query.found || query.monitor) return std::unexpected(std::string(platform::kNoInputDevice));
  platform::InputFormat format{query.spec.rate, query.spec.channels};
  // The lock holds the loop pointer itself, so it can still unlock after `connection` is moved
  // into the device.
  return std::make_unique<PulseDevice>(std::move(*connection), std::move(query.name), format);
}

// Nothing is connected here; each call of default_input makes a connection of its own.
std::shared_ptr<platform::Microphone> make_pulse_microphone() {
  return std::make_shared<PulseMicrophone>();
}

}  // namespace linux_pulse
