// program_start.cpp starts the program: the builder's plugins and managed state, the context
// built on its own thread, then the GTK window with its web view, whose pages come from the
// "sealbook" URI scheme and whose commands arrive as POST /__ipc/<name> on that scheme.
//
// (1) Nothing here listens on a port; the page reaches the backend only through the scheme.
// (2) The set-up hook (the store) runs on the main thread before the loop can deliver any
//     request of the page, so the first command always finds the store open.
// (3) Answers and events are posted to the main thread through one FIFO queue, so events reach
//     the page in the order they were emitted.
// (4) One window per data folder (single_instance.h): a second start asks the first, over the
//     session bus, to bring its window forward, and ends with status 0 before it opens anything.
//     Without a bus, or while the first has not yet got on it, it says so on standard error.
// (5) When the window closes the process ends at once, without exit handlers: work still on the
//     task runtime (an OCR import can run for minutes) is dropped, not waited for, and the
//     window lock goes only with the process. The window is hidden, not destroyed: nothing on
//     the main thread waits for the web process. SIGTERM, SIGHUP and SIGINT close it the same way.

#include "shell/program_start.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "database/store.h"
#include "shell/app_context.h"
#include "shell/asset_server.h"
#include "shell/backend.h"
#include "shell/gtk_dialogs.h"
#include "shell/process_end.h"
#include "shell/shell_core.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "shell/window_state.h"
#include "util/diagnostics.h"

namespace sealbook::shell {

namespace {

[[noreturn]] void fail_start(const std::string& line) {
  diagnostics::write_line(line);
  _exit(101);
}

// What the builder collects before the shell exists.
struct ShellBuilder {
  std::vector<std::string> plugins;
  std::unique_ptr<ManagedState> managed;
  Result<void> (*setup)() = nullptr;
};

Result<void> setup_app() {
  return open_record_store();
}

// A second start on the folder: activates the first window's name on the session bus. False when
// there is no bus, or no one answers to the name on it.
bool bring_first_window_forward(const std::string& application_id) {
  GApplication* app = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  bool reached = g_application_register(app, nullptr, &error) && g_application_get_is_remote(app);
  if (error != nullptr) g_error_free(error);
  if (reached) {
    g_application_activate(app);
    // The call goes out without waiting for a reply: let it leave before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  g_object_unref(app);
  return reached;
}

bool is_app_url(const char* uri) {
  std::string_view u = uri ? uri : "";
  std::string prefix = std::string(config::kAppOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix || u == config::kAppOrigin;
}

// Below this an answer crosses the scheme in a few reads of WebKit's; compressing it saves
// nothing.
constexpr size_t kDeflateAnswersFrom = 256 * 1024;

class WindowShell : public PageProbe {
 public:
  WindowShell(const AppContext& context, ManagedState& managed, const RunOptions& options,
              std::vector<std::string> argv)
      : context_(context), options_(options), argv_(std::move(argv)) {
    auto queue = std::make_shared<MainQueue>([this]() { schedule_drain(); });
    queue_ = queue;
    ShellPlatform platform;
    platform.main_queue = queue;
    platform.command_handler = dispatch_command;
    platform.dialogs = &dialogs_;
    platform.deliver_event = [this](const std::string& event, const Json& payload) {
      deliver_event(event, payload);
    };
    platform.restart = [this]() { return restart(); };
    platform.updater = default_updater_settings();
    platform.deflate_answers_from = kDeflateAnswersFrom;
    core_ = std::make_unique<ShellCore>(std::move(platform), managed);
  }

  ~WindowShell() override { queue_->close(); }

  void create_window() {
    const config::WindowConfig& wc = context_.config->windows.front();
    label_ = wc.label;
    min_width_ = wc.min_width;
    min_height_ = wc.min_height;

    std::string data_dir = user_data_folder() + "/sealbook/webview";
    std::string cache_dir = user_cache_folder() + "/sealbook/webview";
    // The data manager comes first: the web view's storage must be ours, under explicit folders.
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(web_context, std::string(config::kAppScheme).c_str(),
                                           on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure and CORS-enabled, never "local": same-scheme fetches and module scripts need it.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(config::kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        security, std::string(config::kAppScheme).c_str());
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!options_.document_start_script.empty()) {
      WebKitUserScript* script = webkit_user_script_new(
          options_.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content, nullptr));
    g_object_unref(web_context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, wc.title.c_str());
    gtk_window_set_resizable(window_, wc.resizable);
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    int width = wc.width, height = wc.height;
    auto saved = load_window_state(window_state_path(), label_, wc.min_width, wc.min_height);
    if (saved) {
      width = saved->width;
      height = saved->height;
      if (saved->x && saved->y) gtk_window_move(window_, *saved->x, *saved->y);
    }
    gtk_window_set_default_size(window_, width, height);
    if (saved && saved->maximized) gtk_window_maximize(window_);
    set_icon();
    dialogs_.set_parent(window_, context_.config->product_name);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, (std::string(config::kAppOrigin) + "/").c_str());
  }

  // PageProbe
  void run_async_script(const std::string& body, std::function<void(std::string)> done) override {
    auto* job = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done, job);
  }
  void close_window() override {
    if (window_ != nullptr) gtk_window_close(window_);
  }

  // A later start on the same folder asked for the window.
  void present() {
    if (window_ != nullptr) gtk_window_present(window_);
  }

 private:
  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(std::string)>> done(
        static_cast<std::function<void(std::string)>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
      std::string text = std::string("error: ") + (error ? error->message : "unknown");
      if (error) g_error_free(error);
      (*done)(text);
      return;
    }
    char* json = jsc_value_to_json(value, 0);
    std::string text = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
    (*done)(text);
  }

  void set_icon() {
    const auto& px = *context_.window_icon;
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSize,
                                 config::kIconSize, config::kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  void schedule_drain() {
    g_main_context_invoke(
        nullptr,
        [](gpointer self) -> gboolean {
          static_cast<WindowShell*>(self)->queue_->run_pending();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void deliver_event(const std::string& event, const Json& payload) {
    if (view_ == nullptr) return;
    Json detail = {{"event", event}, {"payload", payload}};
    std::string script = "window.dispatchEvent(new CustomEvent(\"sealbook-event\",{detail:" +
                         detail.dump(-1, ' ', false, Json::error_handler_t::replace) + "}));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  std::optional<std::string> restart() {
    save_state();
    // The path read at start: after an update /proc/self/exe still names the replaced file.
    return exec_program(executable_path(), argv_);
  }

  void save_state() {
    if (window_ == nullptr) return;
    WindowState s;
    s.maximized = maximized_;
    if (maximized_ && has_normal_) {
      s.width = normal_.width;
      s.height = normal_.height;
      s.x = normal_.x;
      s.y = normal_.y;
    } else {
      gtk_window_get_size(window_, &s.width, &s.height);
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      s.x = x;
      s.y = y;
    }
    if (!save_window_state(window_state_path(), label_, s)) {
      std::fprintf(stderr, "could not save the window state to %s\n", window_state_path().c_str());
    }
  }

  // The scheme: the app's files, and the command channel.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WindowShell*>(data)->handle_request(request);
  }

  static void finish(WebKitURISchemeRequest* request, IpcResponse r, bool with_csp) {
    // The stream reads the body where it lies: an answer of many megabytes is not copied on
    // the main thread; the bytes own it until WebKit has read it.
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer held) { delete static_cast<std::string*>(held); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // The header list replaces what set_content_type said, so it carries the type itself:
    // without it the page sees no Content-Type, and under nosniff its stylesheet stays empty.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Not Content-Encoding: WebKit does not decode a scheme's answer; the page's client does.
    if (!r.encoding.empty()) {
      soup_message_headers_append(headers, "Sealbook-Encoding", r.encoding.c_str());
    }
    if (with_csp) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  content_security_policy(config::kAppOrigin).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void handle_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_url(uri)) {
      finish(request, IpcResponse::error("not found", 404), false);
      return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request)
                           ? webkit_uri_scheme_request_get_path(request)
                           : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    constexpr std::string_view kIpc = "/__ipc/";
    if (path.rfind(kIpc, 0) == 0) {
      if (method == nullptr || std::strcmp(method, "POST") != 0) {
        finish(request, IpcResponse::error("commands are sent with POST", 405), false);
        return;
      }
      handle_ipc(request, percent_decode(std::string_view(path).substr(kIpc.size())));
      return;
    }
    AssetResponse asset = resolve_asset(*context_.assets, path);
    if (!asset.found) {
      finish(request, IpcResponse::error(asset.body, 404), false);
      return;
    }
    finish(request, IpcResponse{200, asset.content_type, std::move(asset.body), ""}, true);
  }

  void handle_ipc(WebKitURISchemeRequest* request, std::string name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [&](const char* n) -> std::string {
      const char* v = headers ? soup_message_headers_get_one(headers, n) : nullptr;
      return v ? v : "";
    };
    IpcRequest ipc;
    ipc.name = std::move(name);
    ipc.window_label = label_;
    // WebKit hands a scheme handler no Origin for same-origin fetches; the calling view's page
    // is the caller, and navigation away from the app origin is refused, so the view's address
    // says where the call came from. An Origin, when one comes, must be ours too.
    std::string origin = header("Origin");
    WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
    bool local = caller != nullptr && is_app_url(webkit_web_view_get_uri(caller)) &&
                 (origin.empty() || origin == config::kAppOrigin);
    ipc.context = local ? config::CallContext::Local : config::CallContext::Remote;
    if (!header("path").empty()) ipc.headers["path"] = header("path");
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    auto read = [in](char* buffer, size_t size) -> size_t {
      if (in == nullptr) return 0;
      gssize n = g_input_stream_read(in, buffer, size, nullptr, nullptr);
      return n > 0 ? static_cast<size_t>(n) : 0;
    };
    std::optional<Json> parsed;
    std::string refusal;
    if (header("Content-Type").rfind("application/octet-stream", 0) == 0) {
      std::string body;
      char buf[65536];
      for (size_t n; (n = read(buf, sizeof buf)) > 0;) body.append(buf, n);
      ipc.payload = RawBytes{std::move(body)};
    } else {
      // Read as it comes: a large body (a backup to restore) is never held twice.
      parsed = read_command_body(read, &refusal);
    }
    if (in != nullptr) g_object_unref(in);
    if (!std::holds_alternative<RawBytes>(ipc.payload)) {
      if (!parsed) {
        finish(request, IpcResponse::error(refusal), false);
        return;
      }
      ipc.payload = std::move(*parsed);
    }
    g_object_ref(request);
    core_->invoke(std::move(ipc), [request](IpcResponse response) {
      finish(request, std::move(response), false);
      g_object_unref(request);
    });
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The page may not leave the app's origin; blank frames stay possible.
      if (!is_app_url(uri) && std::strcmp(uri ? uri : "", "about:blank") != 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The page's alert and confirm become the program's own message boxes; WebKit's would be titled
  // with the page's address. Prompts and leave-page questions keep WebKit's.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool is_question = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // Held until the box is answered; the page's script waits until it is closed.
    std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog),
                                             [](WebKitScriptDialog* d) {
                                               webkit_script_dialog_close(d);
                                               webkit_script_dialog_unref(d);
                                             });
    static_cast<WindowShell*>(data)->dialogs_.show_message(
        webkit_script_dialog_get_message(dialog), is_question, [held, is_question](bool yes) {
          if (is_question) webkit_script_dialog_confirm_set_confirmed(held.get(), yes);
        });
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->probed_ || !self->options_.on_page_loaded) return;
    self->probed_ = true;
    self->options_.on_page_loaded(*self);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    // Without a window manager nothing enforces the minimum size hint, so the window does.
    if (event->width < self->min_width_ || event->height < self->min_height_) {
      gtk_window_resize(self->window_, std::max(event->width, self->min_width_),
                        std::max(event->height, self->min_height_));
    } else if (!self->maximized_) {
      self->normal_ = {event->width, event->height, 0, 0};
      gtk_window_get_position(self->window_, &self->normal_.x, &self->normal_.y);
      self->has_normal_ = true;
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<WindowShell*>(data)->maximized_ =
        (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  // The close: the window goes at once and the process ends in the exit step, without taking
  // the web view down. Its teardown waits on the web process and answers still pending, which a
  // busy or stuck page can stretch to many seconds; nothing of it outlives the process anyway.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    self->save_state();
    if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(self->window_))) {
      gdk_window_hide(shown);
      gdk_display_flush(gdk_window_get_display(shown));
    }
    self->queue_->close();
    end_process(self->options_.exit_status ? self->options_.exit_status() : 0);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    self->view_ = nullptr;
    self->window_ = nullptr;
    gtk_main_quit();
  }

  struct Normal {
    int width, height, x, y;
  };

  AppContext context_;
  const RunOptions& options_;
  std::vector<std::string> argv_;
  std::shared_ptr<MainQueue> queue_;
  GtkDialogs dialogs_;
  std::unique_ptr<ShellCore> core_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string label_;
  int min_width_ = 0, min_height_ = 0;
  bool maximized_ = false;
  bool has_normal_ = false;
  Normal normal_{};
  bool probed_ = false;
};

// The first window's name on the session bus, which a later start on the folder activates to
// bring the window forward. Nothing when the name is another's.
GApplication* answer_later_starts(const std::string& application_id, WindowShell& shell) {
  GApplication* app = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     static_cast<WindowShell*>(data)->present();
                   }),
                   &shell);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error) || g_application_get_is_remote(app)) {
    if (error != nullptr) g_error_free(error);
    g_object_unref(app);
    return nullptr;
  }
  return app;
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
  executable_path();  // read before an update can rename anything over it
  // Before anything else: a second start opens nothing. A folder that cannot be made is left
  // to the set-up hook, which fails the start in its own words.
  WindowClaim claim;
  if (auto folder = database_folder(); folder.ok()) claim = claim_window(*folder);
  if (claim.role == WindowClaim::Role::second) {
    if (!bring_first_window_forward(claim.application_id)) {
      diagnostics::write_line(kAlreadyRunningText);
    }
    return 0;
  }

  // Steps 1-5: the builder, its plugins in order, the managed state, the set-up hook. The
  // command handler is dispatch_command, which ShellCore calls for every own command.
  ShellBuilder builder;
  builder.plugins = {"opener", "dialog", "fs", "window-state", "updater", "process"};
  builder.managed = make_managed_state();
  builder.setup = setup_app;

  // Step 6: the context, on its own thread.
  AppContext context = make_app_context_on_thread();

  // Step 7: build the shell. A restart runs the program again with its original arguments.
  std::vector<std::string> original_args(argv, argv + argc);
  if (!gtk_init_check(&argc, &argv)) {
    fail_start("error while running the application: GtkInitFailed(\"cannot open display\")");
  }
  WindowShell shell(context, *builder.managed, options, std::move(original_args));
  // On the bus, like the window lock, until the process ends.
  [[maybe_unused]] GApplication* presence = claim.role == WindowClaim::Role::first
                                                ? answer_later_starts(claim.application_id, shell)
                                                : nullptr;

  // A logout, a shutdown or a kill asks the window to close: the same save and exit step as its
  // close button. Until the loop runs the request waits for it.
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
      static_cast<WindowShell*>(data)->close_window();
      return G_SOURCE_CONTINUE;
    }, &shell);
  }

  // Steps 8-9: when the loop is ready, the window, then the set-up hook.
  struct Ready {
    WindowShell* shell;
    Result<void> (*setup)();
  } ready{&shell, builder.setup};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Ready*>(data);
        r->shell->create_window();
        auto opened = r->setup();
        if (!opened.ok()) fail_start("Failed to initialize database: " + opened.error().debug());
        return G_SOURCE_REMOVE;
      },
      &ready, nullptr);
  gtk_main();
  end_process(options.exit_status ? options.exit_status() : 0);
}

}  // namespace sealbook::shell

// Mesa's threads that write its shader cache lower themselves to nice 19, and no unprivileged
// process can raise a thread again. A process ends only when each of its threads has run once
// more, and on a busy machine a nice-19 thread waits seconds for that, so a closed window would
// linger. So a thread of this process keeps the priority it started with; the cache stays on
// (without it every start compiles its shaders afresh) and is written at that priority.
extern "C" int setpriority(__priority_which_t which, id_t who, int prio) noexcept {
  bool own_thread = which == PRIO_PROCESS && (who == 0 || static_cast<pid_t>(who) == gettid());
  if (own_thread) {
    errno = 0;
    int now = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && prio > now) return 0;
  }
  return static_cast<int>(syscall(SYS_setpriority, which, who, prio));
}
