#include "platform/linux/web_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/linux/bridge_script.h"
#include "platform/linux/theme_colour.h"
#include "util/text.h"

namespace platform::linux_os {

namespace {
constexpr const char* kScheme = "hourloom";
constexpr const char* kOrigin = "hourloom://app/";

// A GPU the pages can draw with shows as a DRM render node; without one OpenGL runs in software.
bool gpu_present() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// Whether the pages' prefers-color-scheme media query reads dark: WebKit decides it from these
// GTK settings, and so does the "system" theme of the pages.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  if (prefer_dark) return true;
  auto dark_name = [](const char* name, bool colon) {
    return name != nullptr && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark") ||
                               (colon && g_str_has_suffix(name, ":dark")));
  };
  if (const char* env = g_getenv("GTK_THEME")) return dark_name(env, true);
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const bool dark = dark_name(name, false);
  g_free(name);
  return dark;
}
}  // namespace

void rendering_prepare() {
  if (!gpu_present()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// One page call waiting for its answer. WebKit wants the answer on the main
// thread, as a value of the calling page's JavaScript context.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Always a value: {"ok": answer} or {"err": text}; the bridge script turns
  // the second into a rejection with the text.
  void answer(const nlohmann::json& value) {
    JSCValue* v = jsc_value_new_from_json(context, util::json_text(value).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

struct Window {
  WebShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::function<bool()> on_close;
  std::function<void(Point, double)> on_moved;
  std::optional<Point> last_position;
  // The last button press in the page, which a drag started by the page continues.
  int press_button = 0;
  int press_x = 0;
  int press_y = 0;
  guint32 press_time = 0;
  bool covered = false;  // by other windows, as the X server last said
  bool see_through = false;
  GtkCssProvider* css = nullptr;  // the window's own background, under the page

  // A window hidden for a while gives up its web process (a hundred megabytes or more, and
  // wakeups every second); showing it loads its page again. Events meant for the page in the
  // meantime are held and replayed to it, apart from the clock's ticks: a new page reads the
  // state afresh.
  std::string start_uri;
  std::string wake_uri;  // the page's address when it went to rest, its view in the fragment
  guint rest_timer = 0;
  bool asking = false;   // the page is asked whether it may rest
  bool resting = false;  // its web process ended while hidden
  bool waking = false;   // its page loading again after a rest
  std::deque<std::string> held;  // the arguments of __deliver, written as JavaScript
};

struct WebShell::Impl {
  WebShell* self = nullptr;
  std::string data_folder;
  AssetLookup assets;
  InvokeHook invoke;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  int exit_code = 0;
  bool quit_asked = false;  // main thread
  unsigned rest_after_seconds = 60;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;

  Window* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(impl->queue_mutex);
      batch.swap(impl->queue);
      impl->drain_scheduled = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> body;
    if (path != nullptr && impl->assets) body = impl->assets(path);
    const std::string bytes = body ? body->bytes : std::string();
    GBytes* gbytes = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    if (body) {
      webkit_uri_scheme_response_set_content_type(response, body->mime.c_str());
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Only our own pages may call: a page from anywhere else gets no answer but an error.
    const char* uri = webkit_web_view_get_uri(w->view);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    WebShell* shell = w->impl->self;
    auto post = [shell, pending](nlohmann::json value) {
      shell->run_on_main([pending, value = std::move(value)]() { pending->answer(value); });
    };
    Responder answer([post](const nlohmann::json& v) { post({{"ok", v}}); },
                     [post](const std::string& text) { post({{"err", text}}); });
    if (uri == nullptr || std::string_view(uri).rfind(kOrigin, 0) != 0) {
      answer.reject("not allowed");
      return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    nlohmann::json msg = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!msg.is_object()) {
      answer.reject("bad message");
      return TRUE;
    }
    // Members of the wrong type read as empty: a page's mistake never throws here.
    auto text_of = [&msg](const char* key) {
      auto it = msg.find(key);
      return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = text_of("kind");
    if (kind == "window") {
      w->impl->window_op(*w, text_of("op"));
      answer.resolve(nullptr);
    } else if (kind == "invoke" && msg.contains("command") && msg["command"].is_string() && w->impl->invoke) {
      nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
      w->impl->invoke(w->label, msg["command"].get<std::string>(), std::move(args), std::move(answer));
    } else {
      answer.reject("bad message");
    }
    return TRUE;
  }

  void window_op(Window& w, const std::string& op) {
    GtkWindow* win = GTK_WINDOW(w.window);
    if (op == "minimize") {
      gtk_window_iconify(win);
    } else if (op == "toggle_maximize") {
      if (!gtk_window_get_resizable(win)) return;
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
    } else if (op == "show") {
      gtk_widget_show(w.window);
    } else if (op == "hide") {
      gtk_widget_hide(w.window);
    } else if (op == "start_dragging" && w.press_button != 0) {
      gtk_window_begin_move_drag(win, w.press_button, w.press_x, w.press_y, w.press_time);
    }
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->press_button = static_cast<int>(event->button);
    w->press_x = static_cast<int>(event->x_root);
    w->press_y = static_cast<int>(event->y_root);
    w->press_time = event->time;
    return FALSE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Window*>(data)->press_button = 0;
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->on_close) return FALSE;
    auto handler = w->on_close;  // the handler may replace itself
    return handler() ? TRUE : FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->on_moved || !gtk_widget_get_mapped(widget)) return FALSE;
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    const double s = gtk_widget_get_scale_factor(widget);
    const Point physical = physical_position({x, y}, s);
    if (w->last_position == physical) return FALSE;
    const bool first = !w->last_position.has_value();
    w->last_position = physical;
    // The window manager's placement at mapping is not a move by the user.
    if (!first) {
      auto handler = w->on_moved;
      handler(physical, s);
    }
    return FALSE;
  }

  // The page pauses its decoration while its window is covered: on an X server without a
  // compositor nothing else tells it, and it would go on drawing frames nobody sees.
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    if (covered == w->covered) return FALSE;
    w->covered = covered;
    if (w->resting || w->waking) return FALSE;  // a page that loads anew starts uncovered
    const std::string script = std::string("window.hourloom&&window.hourloom.__deliver(\"window\",{\"covered\":") +
                               (covered ? "true" : "false") + "});";
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* impl = w->impl;
    if (w->rest_timer != 0) g_source_remove(w->rest_timer);
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->ucm, w);
    g_object_unref(w->ucm);
    if (w->css != nullptr) g_object_unref(w->css);
    impl->windows.erase(w->label);  // frees w
  }

  void hold(Window& w, const std::string& args) {
    constexpr size_t kMostHeld = 100;  // a page asleep for days needs only the newest
    if (w.held.size() >= kMostHeld) w.held.pop_front();
    w.held.push_back(args);
  }

  static void on_hide(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->impl->rest_later(*w);
  }

  void rest_later(Window& w) {
    if (w.rest_timer != 0 || w.resting) return;
    w.rest_timer = g_timeout_add_seconds(rest_after_seconds, &Impl::on_rest_due, &w);
  }

  static gboolean on_rest_due(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->rest_timer = 0;
    if (gtk_widget_get_visible(w->window) || w->resting || w->asking) return G_SOURCE_REMOVE;
    // A page still loading has not had its say yet (a pop-up shows itself once loaded).
    if (webkit_web_view_is_loading(w->view)) {
      w->impl->rest_later(*w);
      return G_SOURCE_REMOVE;
    }
    // The page first says whether it may go, and what it showed.
    w->asking = true;
    static constexpr char kAsk[] = "window.hourloom&&window.hourloom.__rest?window.hourloom.__rest():null";
    webkit_web_view_evaluate_javascript(w->view, kAsk, -1, nullptr, nullptr, nullptr, &Impl::on_rest_answer,
                                        new RestAsk{w->impl, w->label, w});
    return G_SOURCE_REMOVE;
  }

  struct RestAsk {
    Impl* impl;
    std::string label;
    Window* window;
  };

  static void on_rest_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RestAsk> ask(static_cast<RestAsk*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    nlohmann::json answer;
    if (value != nullptr) {
      if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        answer = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
        g_free(text);
      }
      g_object_unref(value);
    }
    // The window may have gone, or been made anew under its label, while the page answered.
    Window* w = ask->impl->find(ask->label);
    if (w == nullptr || w != ask->window) return;
    w->asking = false;
    if (gtk_widget_get_visible(w->window) || w->resting) return;
    if (!answer.is_object()) answer = nlohmann::json::object();
    if (answer.value("keep", false)) {
      ask->impl->rest_later(*w);  // asked again later
      return;
    }
    const std::string href = answer.value("href", std::string());
    const bool own_page = href.rfind(w->start_uri, 0) == 0 &&
                          (href.size() == w->start_uri.size() || href[w->start_uri.size()] == '#');
    w->wake_uri = own_page ? href : w->start_uri;
    GdkRGBA colour{};
    const std::string background = answer.value("background", std::string());
    if (!w->see_through && gdk_rgba_parse(&colour, background.c_str()) && colour.alpha >= 1.0) {
      paint_background(*w, colour);
    }
    w->resting = true;
    w->waking = false;
    webkit_web_view_terminate_web_process(w->view);
  }

  // What shows until the page draws: the view's background and, before the web process has
  // anything to show, the window's own.
  static void paint_background(Window& w, const GdkRGBA& colour) {
    webkit_web_view_set_background_color(w.view, &colour);
    char css[80];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%d,%d,%d); }",
                  static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
                  static_cast<int>(colour.blue * 255 + 0.5));
    if (w.css == nullptr) {
      w.css = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(w.css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(w.css, css, -1, nullptr);
  }

  static void on_show(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->rest_timer != 0) {
      g_source_remove(w->rest_timer);
      w->rest_timer = 0;
    }
    if (!w->resting) return;
    w->resting = false;
    w->waking = true;
    w->covered = false;
    webkit_web_view_load_uri(w->view, (w->wake_uri.empty() ? w->start_uri : w->wake_uri).c_str());
  }

  // The page of a woken window has loaded: what was held is replayed to it, each event to the
  // first listener for it (the page may start listening only after its first calls are answered).
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !w->waking) return;
    w->waking = false;
    std::deque<std::string> held;
    held.swap(w->held);
    for (const std::string& args : held) {
      const std::string script = "window.hourloom&&window.hourloom.__replay(" + args + ");";
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The pages hold the bridge: they must never turn into someone else's page.
      if (uri == nullptr || std::string_view(uri).rfind(kOrigin, 0) != 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
};

WebShell::WebShell(const std::string& data_folder, AssetLookup assets, InvokeHook invoke)
    : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->data_folder = data_folder;
  impl_->assets = std::move(assets);
  impl_->invoke = std::move(invoke);
  // A developer's aid (the desktop tests): how long a hidden window keeps its web process.
  if (const char* rest = std::getenv("ZQX_REST_AFTER"); rest != nullptr && *rest != '\0') {
    const long seconds = std::strtol(rest, nullptr, 10);
    if (seconds > 0 && seconds < 86400) impl_->rest_after_seconds = static_cast<unsigned>(seconds);
  }
  const std::string base = (std::filesystem::path(data_folder) / "webview").string();
  const std::string cache = (std::filesystem::path(data_folder) / "webview" / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  impl_->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(impl_->context, kScheme, &Impl::serve, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // The program's logo is every window's icon (taskbar, window switcher).
  if (impl_->assets) {
    if (auto icon = impl_->assets("/icon.png")) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()),
                                                   icon->bytes.size(), nullptr);
      const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
      if (written && closed) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
      }
      g_object_unref(loader);
    }
  }
}

WebShell::~WebShell() {
  while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.begin()->second->window);
  g_object_unref(impl_->context);
}

void WebShell::emit(const std::string& event, const nlohmann::json& payload) {
  // JSON text is a valid JavaScript expression: nothing is quoted by hand.
  std::string args = util::json_text(event) + "," + util::json_text(payload);
  const bool tick = event == "zq" && payload.is_object() && payload.contains("type") && payload["type"] == "tick";
  run_on_main([this, args = std::move(args), tick]() {
    const std::string script = "window.hourloom&&window.hourloom.__deliver(" + args + ");";
    for (auto& [label, w] : impl_->windows) {
      if (w->resting || w->waking) {
        if (!tick) impl_->hold(*w, args);
        continue;
      }
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void WebShell::run_on_main(std::function<void()> work) {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->queue.push_back(std::move(work));
  if (!impl_->drain_scheduled) {
    impl_->drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
  }
}

bool WebShell::create(const WindowSpec& spec) {
  if (impl_->find(spec.label) != nullptr) return false;
  auto w = std::make_unique<Window>();
  w->impl = impl_.get();
  w->label = spec.label;
  w->ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  GdkScreen* screen = gdk_screen_get_default();
  GdkVisual* rgba = screen != nullptr ? gdk_screen_get_rgba_visual(screen) : nullptr;
  const bool transparent = spec.see_through && rgba != nullptr && gdk_screen_is_composited(screen);
  if (spec.see_through && !transparent) {
    WebKitUserScript* mark = webkit_user_script_new(kOpaqueWindowScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, mark);
    webkit_user_script_unref(mark);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "ipc", nullptr)) {
    g_object_unref(w->ucm);
    return false;
  }
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                         "user-content-manager", w->ucm, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Without a GPU, WebKit's compositing runs OpenGL in software: every frame, however small the
  // change, is then composed again whole, card blurs included, on every core. Painting only what
  // changed costs a fraction of that, and starts sooner (no OpenGL to set up).
  if (!gpu_present()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A developer's aid (bench/desktop reads the pages' start-up marks from it):
  // with ZQX_CONSOLE set, WebKit prints the pages' console messages.
  if (const char* console = std::getenv("ZQX_CONSOLE"); console != nullptr && *console != '\0') {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(win, spec.keep_above ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(win, spec.focus_on_show ? TRUE : FALSE);
  if (spec.resizable) {
    gtk_window_set_default_size(win, spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
    gtk_window_set_resizable(win, FALSE);
  }
  if (transparent) {
    gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (spec.background) {
    const uint32_t c = *spec.background;
    const GdkRGBA rgba{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, 1.0};
    Impl::paint_background(*w, rgba);
  }
  w->see_through = transparent;
  if (spec.position) {
    gtk_window_move(win, spec.position->x, spec.position->y);
  } else if (spec.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  Window* raw = w.get();
  g_signal_connect(w->ucm, "script-message-with-reply-received::ipc", G_CALLBACK(&Impl::on_message), raw);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(&Impl::on_press), raw);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(&Impl::on_release), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_policy), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), raw);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(&Impl::on_configure), raw);
  gtk_widget_add_events(w->window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(w->window, "visibility-notify-event", G_CALLBACK(&Impl::on_visibility), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), raw);
  g_signal_connect(w->window, "show", G_CALLBACK(&Impl::on_show), raw);
  g_signal_connect(w->window, "hide", G_CALLBACK(&Impl::on_hide), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), raw);
  w->start_uri = std::string(kOrigin) + spec.page;
  impl_->windows.emplace(spec.label, std::move(w));

  webkit_web_view_load_uri(raw->view, raw->start_uri.c_str());
  gtk_widget_show(GTK_WIDGET(raw->view));
  gtk_widget_realize(raw->window);
  if (spec.visible) {
    gtk_widget_show(raw->window);
  } else {
    impl_->rest_later(*raw);
  }
  return true;
}

bool WebShell::exists(const std::string& label) const { return impl_->find(label) != nullptr; }

void WebShell::show(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_widget_show(w->window);
}

void WebShell::hide(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_widget_hide(w->window);
}

void WebShell::focus(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

void WebShell::unminimize(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
}

void WebShell::minimize(const std::string& label) {
  if (Window* w = impl_->find(label)) gtk_window_iconify(GTK_WINDOW(w->window));
}

void WebShell::set_title(const std::string& label, const std::string& title) {
  if (Window* w = impl_->find(label)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
}

void WebShell::move_physical(const std::string& label, Point physical) {
  Window* w = impl_->find(label);
  if (w == nullptr) return;
  const Point logical = logical_position(physical, gtk_widget_get_scale_factor(w->window));
  gtk_window_move(GTK_WINDOW(w->window), logical.x, logical.y);
}

std::optional<Point> WebShell::outer_position_physical(const std::string& label) const {
  Window* w = impl_->find(label);
  if (w == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  return physical_position({x, y}, gtk_widget_get_scale_factor(w->window));
}

std::optional<double> WebShell::scale(const std::string& label) const {
  Window* w = impl_->find(label);
  if (w == nullptr) return std::nullopt;
  return gtk_widget_get_scale_factor(w->window);
}

bool WebShell::visible(const std::string& label) const {
  Window* w = impl_->find(label);
  return w != nullptr && gtk_widget_get_visible(w->window);
}

std::optional<std::pair<MonitorRect, double>> WebShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a primary output name none; the first monitor stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  const int s = gdk_monitor_get_scale_factor(monitor);
  return std::make_pair(MonitorRect{r.x * s, r.y * s, r.width * s, r.height * s, true}, static_cast<double>(s));
}

void WebShell::on_close_request(const std::string& label, std::function<bool()> handler) {
  if (Window* w = impl_->find(label)) w->on_close = std::move(handler);
}

void WebShell::on_moved(const std::string& label, std::function<void(Point, double)> handler) {
  if (Window* w = impl_->find(label)) w->on_moved = std::move(handler);
}

std::optional<uint32_t> WebShell::start_colour(std::string_view theme) const {
  if (!impl_->assets) return std::nullopt;
  const auto sheet = impl_->assets("/styles.css");
  if (!sheet) return std::nullopt;
  return linux_os::start_colour(sheet->bytes, theme, theme == "system" && desktop_prefers_dark());
}

unsigned long WebShell::xid(const std::string& label) const {
  Window* w = impl_->find(label);
  if (w == nullptr) return 0;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return gdk_x11_window_get_xid(gdk);
}

void WebShell::quit(int code) {
  run_on_main([this, code]() {
    impl_->exit_code = code;
    impl_->quit_asked = true;
    // A quit asked for before the loop runs (during a start-up dialog) makes run return at once.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

int WebShell::run() {
  if (!impl_->quit_asked) gtk_main();
  return impl_->exit_code;
}

}  // namespace platform::linux_os
