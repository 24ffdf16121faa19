#include "linux_webkit/webview_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/co_spawn.hpp>

#include <deque>
#include <optional>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "data_dirs/paths.h"
#include "linux_webkit/menu_trigger.h"
#include "linux_webkit/webview_drop.h"
#include "linux_webkit/webview_policy.h"
#include "linux_webkit/webview_scripts.h"
#include "rt/runtime.h"

namespace platform {

std::unique_ptr<platform::WebWindows> make_web_windows(platform::WebWindowsDeps deps) {
  return linux_webkit::make_webkit_windows(deps);
}

}  // namespace platform

namespace linux_webkit {

namespace {

constexpr const char* kMessageHandler = "marrowlight";
constexpr std::string_view kNotOurPage = "Commands are accepted only from the program's own pages.";
constexpr std::string_view kBadMessage = "The command message could not be read.";

// A reply owed to a page, held with the script context that makes its value.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const bridge::CommandReply& result) {
    if (result) {
      const std::string text = core::to_json_text(*result);
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
  }
};

void answer_now(WebKitScriptMessageReply* reply, std::string_view error) {
  webkit_script_message_reply_return_error_message(reply, std::string(error).c_str());
}

// What a page that has not loaded keeps of the events sent to it.
constexpr std::size_t kHeldEvents = 512;
constexpr std::size_t kHeldBytes = std::size_t{16} << 20;

class WebKitWindows;

struct View {
  WebKitWindows* owner;
  platform::WebWindowSpec spec;
  GtkWidget* window;
  WebKitWebView* web_view;
  std::string address;   // the page, loaded when the window is first needed
  bool started = false;  // its page was asked for
  bool loaded = false;
  int crashes = 0;  // times its web process ended under it
  std::vector<std::function<void()>> after_load;
  std::deque<std::string> held_events;  // event scripts for the page once it has loaded
  std::size_t held_bytes = 0;
  bool told_dropped = false;
  std::optional<platform::WindowMoved> position;  // the last one reported
  // A file drag over the view: under way, dropped (its data asked for), or left (perhaps only
  // on the way to a drop, which GTK announces by a leave first).
  bool dragging = false;
  bool dropping = false;
  bool leave_pending = false;
};

class WebKitWindows final : public platform::WebWindows {
 public:
  explicit WebKitWindows(platform::WebWindowsDeps deps)
      : deps_(deps), assets_(deps.files), context_(make_context()) {
    register_scheme();
    for (const auto& spec : deps.windows)
      views_.push_back(build(spec));
  }

  ~WebKitWindows() override {
    for (auto& view : views_)
      gtk_widget_destroy(view->window);
    g_object_unref(context_);
  }

  void show(std::string_view label) override {
    if (auto* view = find(label)) {
      start(*view);
      gtk_widget_show(view->window);
    }
  }

  void present(std::string_view label) override {
    if (auto* view = find(label)) {
      start(*view);
      gtk_window_present(GTK_WINDOW(view->window));
    }
  }

  void hide(std::string_view label) override {
    if (auto* view = find(label)) gtk_widget_hide(view->window);
  }

  GtkWidget* window_widget(std::string_view label) {
    auto* view = find(label);
    return view != nullptr ? view->window : nullptr;
  }
  GtkWidget* web_view_widget(std::string_view label) {
    auto* view = find(label);
    return view != nullptr ? GTK_WIDGET(view->web_view) : nullptr;
  }

  void run_page_probe(std::string_view label, std::string_view check,
                      std::function<void(std::string)> report, bool when_started) override {
    auto* view = find(label);
    if (view == nullptr) {
      report("no window " + std::string(label));
      return;
    }
    if (!when_started) start(*view);
    auto run = [view, check = std::string(check), report = std::move(report)] {
      const auto script = probe_script();
      // The script sees the dictionary's members as its parameters.
      GVariantBuilder arguments;
      g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&arguments, "{sv}", "check", g_variant_new_string(check.c_str()));
      auto* boxed = new std::function<void(std::string)>(report);
      webkit_web_view_call_async_javascript_function(
          view->web_view, script.data(), static_cast<gssize>(script.size()),
          g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> done(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
              std::string message = error != nullptr ? error->message : "probe failed";
              g_clear_error(&error);
              (*done)(message);
              return;
            }
            char* text = jsc_value_to_string(value);
            (*done)(text != nullptr ? text : "");
            g_free(text);
            g_object_unref(value);
          },
          boxed);
    };
    if (view->loaded) {
      run();
    } else {
      view->after_load.push_back(std::move(run));
    }
  }

 protected:
  bridge::EmitResult deliver(std::string_view event, std::string payload_json) override {
    // Events may come from any thread; web views are touched only on the main thread.
    deps_.main_thread.post([this, script = event_script(event, payload_json)] {
      for (auto& view : views_) {
        // A page not started or still loading gets the event once it has loaded (its bridge then
        // holds it until the page is listening): a panel's page loads when the very press whose
        // events it shows first shows it. Sent now, it would reach no page or the blank document
        // being replaced.
        if (!view->loaded) {
          hold(*view, script);
          continue;
        }
        evaluate(view->web_view, script);
      }
    });
    return {};
  }

 private:
  View* find(std::string_view label) {
    for (auto& view : views_) {
      if (view->spec.label == label) return view.get();
    }
    return nullptr;
  }

  // WebKit keeps its storage and cache in the program's own folders (named after its identifier,
  // owner-only) rather than in folders named after the executable. The pages are the program's
  // own, served from memory, so WebKit keeps no page cache for them either.
  static WebKitWebContext* make_context() {
    const auto data = data_dirs::app_data_dir();
    const auto cache = data_dirs::app_cache_dir();
    for (const auto& folder : {data, data / "webkit", cache, cache / "webkit"}) {
      if (auto error = data_dirs::make_private_dir(folder)) {
        core::log_error("webview", "cannot make {}: {}", folder.string(), error.message());
      }
    }
    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (data / "webkit").c_str(),
        "base-cache-directory", (cache / "webkit").c_str(), nullptr));
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
  }

  void register_scheme() {
    WebKitWebContext* context = context_;
    webkit_web_context_register_uri_scheme(
        context, std::string(kAppScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          static_cast<WebKitWindows*>(data)->serve(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
  }

  // Every response of the program's scheme, found or not, carries the content policy.
  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto asset = is_app_uri(uri) ? assets_.find(asset_path(uri)) : std::nullopt;
    const int status = asset ? 200 : 404;
    if (!asset) asset = platform::Asset{"text/plain", ""};

    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(
        response, std::string(media_type(asset->content_type)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  std::unique_ptr<View> build(const platform::WebWindowSpec& spec) {
    auto view = std::make_unique<View>();
    view->owner = this;
    view->spec = spec;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge(bridge_script());
    const char* allow[] = {"marrowlight://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::marrowlight",
                     G_CALLBACK(on_command), view.get());

    // Spoken replies start without a click (a voice run is started by speech, not a gesture), so
    // the app's own pages may play sound on their own; they load nothing but the app.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The first view starts the web process; the others are related to it and share it (one
    // process for the four windows instead of one each). Each keeps its own content manager, so
    // a command still says which window sent it.
    // Each view has settings of its own: whether it is composited is the window's choice.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        settings, spec.composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
    // Debug builds let a developer open the web inspector on any window (right click, Inspect).
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    if (views_.empty()) {
      view->web_view = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                       context_, "website-policies", policies, "settings", settings, nullptr));
    } else {
      view->web_view = WEBKIT_WEB_VIEW(g_object_new(
          WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "related-view",
          views_.front()->web_view, "website-policies", policies, "settings", settings, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(policies);
    g_object_unref(content);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view->web_view, &clear);
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view.get());
    g_signal_connect(view->web_view, "load-failed", G_CALLBACK(on_load_failed), view.get());
    g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(on_web_process_ended),
                     view.get());
    g_signal_connect(view->web_view, "context-menu", G_CALLBACK(on_context_menu), view.get());
    // Connected before the web view's own handling, which runs last and never sees a file drag.
    g_signal_connect(view->web_view, "drag-motion", G_CALLBACK(on_drag_motion), view.get());
    g_signal_connect(view->web_view, "drag-leave", G_CALLBACK(on_drag_leave), view.get());
    g_signal_connect(view->web_view, "drag-drop", G_CALLBACK(on_drag_drop), view.get());
    g_signal_connect(view->web_view, "drag-data-received", G_CALLBACK(on_drag_data_received),
                     view.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_widget_set_size_request(window, spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), spec.skip_taskbar);
    // Transparent where the page is: the views draw their own rounded panels.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual && spec.transparent) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    // Closing hides; the windows live as long as the program.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), view.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), view.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), view.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web_view));
    gtk_widget_show(GTK_WIDGET(view->web_view));
    // The window exists on the display from the start, but stays unmapped until shown.
    gtk_widget_realize(window);

    view->address = std::string(kAppOrigin) + "/" + spec.address;
    // Only the first (main) window's page loads at start. The others are hidden most of the time
    // and each loaded page holds its own copy of the front end in the web process, so theirs
    // load when they are first shown (or checked).
    if (views_.empty()) start(*view);
    return view;
  }

  // Keeps an event for a page that has not loaded, the latest ones within a bound (a page that
  // is never opened must not hold every screenshot the program sends).
  static void hold(View& view, const std::string& script) {
    view.held_events.push_back(script);
    view.held_bytes += script.size();
    while (view.held_events.size() > kHeldEvents || view.held_bytes > kHeldBytes) {
      view.held_bytes -= view.held_events.front().size();
      view.held_events.pop_front();
      if (!view.told_dropped) {
        view.told_dropped = true;
        core::log("shell", "the {} window's page has not loaded; its oldest events are dropped",
                  view.spec.label);
      }
    }
  }

  static void start(View& view) {
    if (view.started) return;
    view.started = true;
    webkit_web_view_load_uri(view.web_view, view.address.c_str());
  }

  void report(View& view, const platform::WindowEvent& event) {
    if (deps_.on_window_event) deps_.on_window_event(view.spec.label, event);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->owner->report(*view, platform::WindowFocused{});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->owner->report(*view, platform::WindowFocusLost{});
    return FALSE;
  }

  // Configure events also come for size changes and restacking; only a new position is a move.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* view = static_cast<View*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    const platform::WindowMoved moved{event->x * scale, event->y * scale};
    if (view->position != moved) {
      view->position = moved;
      view->owner->report(*view, moved);
    }
    return FALSE;
  }

  static void evaluate(WebKitWebView* web_view, const std::string& script) {
    webkit_web_view_evaluate_javascript(web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Sends an event to this view's page only.
  static void send_to(View& view, std::string_view event, const std::string& payload_json) {
    evaluate(view.web_view, event_script(event, payload_json));
  }

  static GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
  }

  static bool carries_files(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
         target = target->next) {
      if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    }
    return false;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    if (!carries_files(context)) return FALSE;
    auto* view = static_cast<View*>(data);
    view->leave_pending = false;
    if (!view->dragging) {
      view->dragging = true;
      send_to(*view, kDragEnterEvent, drag_position_payload(x, y));
    }
    send_to(*view, kDragOverEvent, drag_position_payload(x, y));
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // GTK sends a leave before every drop too; the leave is told to the page only when no drop
  // followed in the same turn of the main loop.
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->dragging || !carries_files(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    view->leave_pending = true;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* view = static_cast<View*>(data);
          if (view->leave_pending && !view->dropping) {
            view->leave_pending = false;
            view->dragging = false;
            send_to(*view, kDragLeaveEvent, "null");
          }
          return G_SOURCE_REMOVE;
        },
        view);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer data) {
    if (!carries_files(context)) return FALSE;
    auto* view = static_cast<View*>(data);
    view->dropping = true;
    view->leave_pending = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->dropping) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    view->dropping = false;
    view->dragging = false;
    std::vector<std::string> paths;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    if (bytes != nullptr && length > 0) {
      paths = dropped_paths(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    send_to(*view, kDragDropEvent, drop_payload(paths, x, y));
  }

  // Text keeps the engine's menu (copy, paste); elsewhere the program may show its own.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (webkit_hit_test_result_context_is_editable(hit) ||
        webkit_hit_test_result_context_is_selection(hit))
      return FALSE;
    const auto& ask = view->owner->deps_.on_menu_request;
    MenuTriggerScope trigger(event);
    return ask && ask(view->spec.label) ? TRUE : FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Only the program navigates its pages, once each (again after a crash): a page that starts
    // loading anew on its own loses whatever waited on it, which the log should say.
    if (event == WEBKIT_LOAD_STARTED && view->loaded) {
      core::log_error("shell", "the {} window's page is loading anew", view->spec.label);
      view->loaded = false;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (view->crashes > 0 && !view->loaded)
      core::log("shell", "the {} window's page is back", view->spec.label);
    else if (!view->loaded)
      core::log("shell", "page loaded in the {} window", view->spec.label);
    view->loaded = true;
    for (const auto& script : std::exchange(view->held_events, {}))
      evaluate(view->web_view, script);
    view->held_bytes = 0;
    auto waiting = std::exchange(view->after_load, {});
    for (auto& work : waiting)
      work();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                 gpointer data) {
    auto* view = static_cast<View*>(data);
    core::log_error("shell", "the {} window's page did not load ({}): {}", view->spec.label, uri,
                    error != nullptr ? error->message : "no reason given");
    return FALSE;
  }

  // The windows share one web process: when it ends, every page goes blank, and a window left so
  // would never answer again. Its events wait while the page loads anew; a page that keeps taking
  // its process down is left after a few tries rather than restarted for ever.
  static void on_web_process_ended(WebKitWebView* web_view, WebKitWebProcessTerminationReason why,
                                   gpointer data) {
    constexpr int kReloads = 3;
    auto* view = static_cast<View*>(data);
    // Ended on purpose by the program itself: nothing to bring back.
    if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* reason =
        why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    view->loaded = false;
    if (!view->started) return;
    if (++view->crashes > kReloads) {
      core::log_error("shell", "the {} window's page {} again; it is not loaded again",
                      view->spec.label, reason);
      return;
    }
    core::log_error("shell", "the {} window's page {}; loading it again", view->spec.label, reason);
    webkit_web_view_load_uri(web_view, view->address.c_str());
  }

  // Only the program's own pages navigate; links to the web and mail open in the user's
  // programs, and only when the user clicked them.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* view = static_cast<View*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
      if (auto opened = view->owner->deps_.opener.open_url(uri); !opened) {
        core::log_error("shell", "Could not open a link in the {} window: {}", view->spec.label,
                        opened.error().message());
      }
    } else {
      // The address itself may carry patient data; it is not logged.
      core::log_error("shell", "Refused a navigation away from the {} window's pages",
                      view->spec.label);
    }
    return TRUE;
  }

  static gboolean on_command(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->owner->dispatch(*view, message, reply);
    return TRUE;
  }

  void dispatch(View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
    // The message handler is visible to whatever the view shows; only the program's own pages
    // may command it.
    const char* page = webkit_web_view_get_uri(view.web_view);
    if (page == nullptr || !is_app_uri(page)) {
      core::log_error("shell", "Refused a command from a page that is not the program's own");
      answer_now(reply, kNotOurPage);
      return;
    }
    if (!jsc_value_is_string(message)) {
      answer_now(reply, kBadMessage);
      return;
    }
    char* text = jsc_value_to_string(message);
    auto parsed = core::parse_json(text != nullptr ? text : "");
    g_free(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("name") ||
        !(*parsed)["name"].is_string()) {
      answer_now(reply, kBadMessage);
      return;
    }
    std::string name = (*parsed)["name"].get<std::string>();
    core::Json args = parsed->contains("args") ? (*parsed)["args"] : core::Json::object();

    const auto mode = deps_.commands.mode(name);
    if (!mode) {
      answer_now(reply, bridge::command_not_found(name));
      return;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    if (*mode == bridge::CommandMode::main_thread) {
      // Answered before this returns: the command can ask which window sent it.
      asking_ = view.spec.label;
      auto answer = deps_.commands.invoke_blocking(std::move(name), std::move(args));
      asking_.reset();
      pending->answer(answer);
      return;
    }
    // Task commands run on the shared runtime, serial ones one after another in the order
    // delivered (their replies are posted in that order too); the reply goes back on the main
    // thread.
    platform::MainThread& main_thread = deps_.main_thread;
    auto executor = *mode == bridge::CommandMode::serial ? deps_.runtime.serial_executor()
                                                         : deps_.runtime.new_strand();
    boost::asio::co_spawn(
        executor, deps_.commands.invoke(std::move(name), std::move(args)),
        [pending, &main_thread](std::exception_ptr failure, bridge::CommandReply result) {
          if (failure) result = std::unexpected(std::string("Command failed"));
          main_thread.post([pending, result = std::move(result)] { pending->answer(result); });
        });
  }

  std::optional<std::string> asking_window() const override {
    return asking_;
  }

  platform::WebWindowsDeps deps_;
  std::optional<std::string> asking_;  // during a main-thread command: its page's window
  platform::AssetTable assets_;
  WebKitWebContext* context_;
  std::vector<std::unique_ptr<View>> views_;
};

}  // namespace

std::unique_ptr<platform::WebWindows> make_webkit_windows(platform::WebWindowsDeps deps) {
  return std::make_unique<WebKitWindows>(deps);
}

// Every WebWindows of the program is made by make_webkit_windows.
GtkWidget* gtk_window_of(platform::WebWindows& windows, std::string_view label) {
  return static_cast<WebKitWindows&>(windows).window_widget(label);
}

GtkWidget* web_view_of(platform::WebWindows& windows, std::string_view label) {
  return static_cast<WebKitWindows&>(windows).web_view_widget(label);
}

}  // namespace linux_webkit
