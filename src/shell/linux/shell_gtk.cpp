#include "shell/linux/shell_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/text_format.h"
#include "update/linux/installer_linux.h"
#include "shell/linux/tray_gtk.h"
#include "shell/acl.h"
#include "shell/page_scripts.h"
#include "shell/reload_limit.h"

namespace qv {

namespace {

// Scripts may take no more than the page itself: its own origin, no inline
// script, no frames, no plug-ins, no form posts elsewhere.
constexpr const char* EMBEDDED_CSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

constexpr size_t EVENT_BACKLOG = 256;

// The hand-over to the GTK main thread: one queue under a mutex of ours (a
// std::mutex, which ThreadSanitizer sees; GLib's own locks it cannot), drained
// by one source on the default main context. Posting takes only the queue's
// lock, which nobody holds while waiting for anything, and wakes the context;
// so it never waits, whatever thread calls it and whatever locks that thread
// holds.
struct MainJobs {
  Mutex mutex ACQUIRED_AFTER(StateLock::mutex);  // the claim tasks emit with the state locked
  std::deque<std::function<void()>> queue GUARDED_BY(mutex);
};
// GLib allocates the source and runs no constructor in it: the queue and its
// lock live apart from it.
struct MainQueue {
  GSource source;
  MainJobs* jobs;
};

MainQueue* main_queue() {
  static MainQueue* q = [] {
    static GSourceFuncs funcs = {
        // prepare: ready at once when there is work; otherwise wait for the wake-up.
        [](GSource* s, gint* timeout) -> gboolean {
          auto* q = reinterpret_cast<MainQueue*>(s);
          *timeout = -1;
          MutexLock g(q->jobs->mutex);
          return !q->jobs->queue.empty();
        },
        // check
        [](GSource* s) -> gboolean {
          auto* q = reinterpret_cast<MainQueue*>(s);
          MutexLock g(q->jobs->mutex);
          return !q->jobs->queue.empty();
        },
        // dispatch: what was queued when it started, in order; what those
        // post runs in a later turn of the loop, as separate idle sources did.
        [](GSource* s, GSourceFunc, gpointer) -> gboolean {
          auto* q = reinterpret_cast<MainQueue*>(s);
          std::deque<std::function<void()>> batch;
          {
            MutexLock g(q->jobs->mutex);
            batch.swap(q->jobs->queue);
          }
          for (auto& fn : batch) fn();
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    // Held for the life of the process: threads that outlive the shell may still post.
    auto* q = reinterpret_cast<MainQueue*>(g_source_new(&funcs, sizeof(MainQueue)));
    q->jobs = new MainJobs;
    g_source_set_priority(&q->source, G_PRIORITY_DEFAULT);
    g_source_set_name(&q->source, "qv main-thread queue");
    g_source_attach(&q->source, nullptr);
    return q;
  }();
  return q;
}

// Posts fn to the GTK main loop; never waits, whatever thread calls it.
void post(std::function<void()> fn) {
  MainQueue* q = main_queue();
  {
    MutexLock g(q->jobs->mutex);
    q->jobs->queue.push_back(std::move(fn));
  }
  g_main_context_wakeup(nullptr);
}

std::string js_string(std::string_view s) {
  return compact_json(nlohmann::json(std::string(s)));
}

}  // namespace

struct View {
  GtkShell::Impl* shell = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::string committed;  // address of the document now shown; empty while a load is under way
  bool ready = false;     // the document finished loading: events go to it
  unsigned loads = 0;
  std::deque<std::pair<std::string, std::string>> backlog;  // events waiting for the page
  unsigned process_ends = 0;
  std::string ended_why;  // what ended the last web process, and when (unix seconds)
  int64_t ended_at = 0;
  ReloadLimit reloads;
  guint reload_source = 0;  // a reload waiting for the limit
};

struct GtkShell::Impl {
  AppConfig config;
  Handlers handlers;
  std::thread::id main_thread;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<View>> views;
  std::unique_ptr<Tray> tray;
  GMainLoop* loop = nullptr;

  View* find(std::string_view label) {
    for (auto& v : views)
      if (v->config.label == label) return v.get();
    return nullptr;
  }
  const View* find(std::string_view label) const {
    for (const auto& v : views)
      if (v->config.label == label) return v.get();
    return nullptr;
  }

  // The page the web view shows now, as the permission check sees it: the
  // committed document's address, and only while the view's current address
  // still has that document's origin. Never anything the page says.
  static std::string page_of(const View& v) {
    if (v.committed.empty()) return {};
    const char* now = webkit_web_view_get_uri(v.web);
    if (!now) return {};
    auto a = parse_url(v.committed), b = parse_url(now);
    if (!a || !b) return {};
    bool same = is_embedded_address(v.committed) ? is_embedded_address(now) : same_origin(*a, *b);
    return same ? std::string(now) : std::string();
  }

  void deliver(View& v, const std::string& event, const std::string& payload) {
    if (!check_command(config.grants, EVENT_LISTEN, v.config.label, page_of(v))) return;
    std::string js = qv::format("window.__qvDeliver && window.__qvDeliver({}, {});", js_string(event),
                                js_string(payload));
    webkit_web_view_evaluate_javascript(v.web, js.c_str(), -1, std::string(BRIDGE_WORLD).c_str(), nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void emit(const std::string& label, const std::string& event, const std::string& payload) {
    for (auto& v : views) {
      if (!label.empty() && v->config.label != label) continue;
      if (!v->ready) {
        if (v->backlog.size() >= EVENT_BACKLOG) v->backlog.pop_front();
        v->backlog.emplace_back(event, payload);
        continue;
      }
      deliver(*v, event, payload);
    }
  }

  // The page of a window whose web process ended is loaded again, in a new
  // process; until then it takes no calls and its events wait.
  void page_ended(View& v, WebKitWebProcessTerminationReason reason) {
    v.committed.clear();
    v.ready = false;
    ++v.process_ends;
    v.ended_why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                       : "ended";
    v.ended_at = g_get_real_time() / G_USEC_PER_SEC;
    if (v.reload_source) return;
    auto wait = v.reloads.next(std::chrono::steady_clock::now());
    std::fprintf(stderr, "the %s window's web process ended (%s); its page is loaded again in %lld ms\n",
                 v.config.label.c_str(), v.ended_why.c_str(), static_cast<long long>(wait.count()));
    if (wait.count() == 0) {
      reload(v);
      return;
    }
    v.reload_source = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
          auto* view = static_cast<View*>(data);
          view->reload_source = 0;
          view->shell->reload(*view);
          return G_SOURCE_REMOVE;
        },
        &v);
  }

  void reload(View& v) {
    // The embedded pages tell the person (the panel's own page once it is
    // back: its events wait for it).
    std::string told = compact_json(
        nlohmann::json{{"window", v.config.label}, {"reason", v.ended_why}, {"at_unix", v.ended_at}});
    for (auto& other : views)
      if (!other->config.remote) emit(other->config.label, "obs://reloaded", told);
    const char* uri = webkit_web_view_get_uri(v.web);
    if (uri && *uri) webkit_web_view_reload(v.web);
    else webkit_web_view_load_uri(v.web, (v.config.remote ? v.config.url : embedded_address(v.config.url)).c_str());
  }

  void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == main_thread) fn();
    else post(std::move(fn));
  }
};

namespace {

using Impl = GtkShell::Impl;

// One reply channel of a page call. Answers arrive from any thread; the
// WebKit objects are touched only on the main thread. A call that is never
// answered is answered with an error when its last copy goes.
struct ReplyBox {
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::atomic<bool> answered{false};

  ReplyBox(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyBox() {
    auto* r = reply;
    auto* c = ctx;
    bool done = answered.load();
    post([r, c, done] {
      if (!done) webkit_script_message_reply_return_error_message(r, "The command ended without an answer.");
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  void answer(Result<std::string> result) {
    if (answered.exchange(true)) return;
    auto* r = webkit_script_message_reply_ref(reply);
    auto* c = JSC_CONTEXT(g_object_ref(ctx));
    post([r, c, result = std::move(result)] {
      if (result) {
        JSCValue* v = jsc_value_new_string(c, result->c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(r, result.error().c_str());
      }
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

std::string string_property(JSCValue* obj, const char* name, bool& ok) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  } else {
    ok = false;
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
  auto* v = static_cast<View*>(data);
  Impl* shell = v->shell;
  bool ok = jsc_value_is_object(msg);
  std::string name = ok ? string_property(msg, "cmd", ok) : std::string();
  std::string args = ok ? string_property(msg, "args", ok) : std::string();
  if (!ok) {
    webkit_script_message_reply_return_error_message(reply, "The call could not be read.");
    return TRUE;
  }
  if (auto allowed = check_command(shell->config.grants, name, v->config.label, Impl::page_of(*v)); !allowed) {
    webkit_script_message_reply_return_error_message(reply, allowed.error().c_str());
    return TRUE;
  }
  auto box = std::make_shared<ReplyBox>(reply, jsc_value_get_context(msg));
  CommandReply answer = [box](Result<std::string> r) { box->answer(std::move(r)); };
  bool handled = shell->handlers.invoke && shell->handlers.invoke(name, args, v->config.label, answer);
  if (!handled) box->answer(fail(qv::format("Command {} not found", name)));
  return TRUE;
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<View*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      v->committed.clear();
      v->ready = false;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(web);
      v->committed = uri ? uri : "";
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      v->ready = true;
      ++v->loads;
      auto backlog = std::move(v->backlog);
      v->backlog.clear();
      for (auto& [e, p] : backlog) v->shell->deliver(*v, e, p);
      break;
    }
    default:
      break;
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* v = static_cast<View*>(data);
  v->shell->page_ended(*v, reason);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* v = static_cast<View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !v->config.remote) {
    // The panel window shows the embedded pages and nothing else.
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (!uri || !is_embedded_address(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  auto& h = v->shell->handlers;
  return (h.close_requested && h.close_requested(v->config.label)) ? TRUE : FALSE;
}

void on_embedded_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* shell = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  auto u = parse_url(uri ? uri : "");
  const Asset* asset = (u && is_embedded_address(uri) && shell->config.assets)
                           ? shell->config.assets->find(u->path.empty() ? "/" : u->path)
                           : nullptr;
  Result<std::string> body = asset ? decompress_asset(*asset) : fail("not found");
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", body.error().c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  gsize n = body->size();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body->data(), n), static_cast<gssize>(n), g_free);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(n));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  // WebKit takes a bare MIME type here; parameters would make it unknown.
  std::string_view type = asset->content_type.substr(0, asset->content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", EMBEDDED_CSP);
  soup_message_headers_append(headers, "Content-Type", std::string(asset->content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

GdkPixbuf* icon_pixbuf(const AppConfig& c) {
  GBytes* bytes = g_bytes_new(c.icon_rgba.data(), c.icon_rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE, ICON_SIZE, ICON_SIZE * 4);
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

bool GtkShell::init() { return gtk_init_check(nullptr, nullptr); }

GtkShell::GtkShell(const AppConfig& config, Handlers handlers, Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.config = config;
  s.handlers = std::move(handlers);
  s.main_thread = std::this_thread::get_id();
  main_queue();  // its source is made here, on the thread that runs the loop
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  s.context = options.ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  webkit_web_context_register_uri_scheme(s.context, std::string(EMBEDDED_SCHEME).c_str(), on_embedded_request, &s,
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(EMBEDDED_SCHEME).c_str());

  GdkPixbuf* icon = icon_pixbuf(s.config);
  for (const auto& wc : s.config.windows) {
    auto v = std::make_unique<View>();
    v->shell = &s;
    v->config = wc;
    v->ucm = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        std::string(BRIDGE_SCRIPT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, std::string(BRIDGE_WORLD).c_str(), nullptr, nullptr);
    WebKitUserScript* page = webkit_user_script_new(std::string(PAGE_SCRIPT).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(v->ucm, bridge);
    webkit_user_content_manager_add_script(v->ucm, page);
    webkit_user_script_unref(bridge);
    webkit_user_script_unref(page);
    std::string signal = qv::format("script-message-with-reply-received::{}", BRIDGE_HANDLER);
    g_signal_connect(v->ucm, signal.c_str(), G_CALLBACK(on_call), v.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(v->ucm, std::string(BRIDGE_HANDLER).c_str(),
                                                                           std::string(BRIDGE_WORLD).c_str());

    v->web = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", v->ucm, nullptr));
    g_signal_connect(v->web, "load-changed", G_CALLBACK(on_load_changed), v.get());
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_decide_policy), v.get());
    g_signal_connect(v->web, "web-process-terminated", G_CALLBACK(on_web_process_terminated), v.get());
    if (!wc.remote) {
      // The panel is a small local page: drawn on the processor, it keeps
      // clear of the GPU rasteriser, where software GL has brought its web
      // process down.
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(v->web),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Dropped files would otherwise be opened as a page in the window.
    gtk_drag_dest_unset(GTK_WIDGET(v->web));

    v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(v->window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(v->window), wc.width, wc.height);
    GdkGeometry geo{};
    geo.min_width = wc.min_width;
    geo.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(v->window), nullptr, &geo, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon(GTK_WINDOW(v->window), icon);
    gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web));
    g_signal_connect(v->window, "delete-event", G_CALLBACK(on_delete), v.get());
    gtk_widget_show(GTK_WIDGET(v->web));
    if (wc.visible) gtk_widget_show(v->window);

    std::string address = wc.remote ? wc.url : embedded_address(wc.url);
    webkit_web_view_load_uri(v->web, address.c_str());
    s.views.push_back(std::move(v));
  }
  g_object_unref(icon);
}

GtkShell::~GtkShell() {
  for (auto& v : impl_->views) {
    if (v->reload_source) g_source_remove(v->reload_source);
    g_signal_handlers_disconnect_by_data(v->web, v.get());
    gtk_widget_destroy(v->window);
    g_object_unref(v->ucm);
  }
  impl_->tray.reset();
  if (impl_->context) g_object_unref(impl_->context);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

void GtkShell::show_window(std::string_view label) {
  impl_->on_main([this, l = std::string(label)] {
    if (View* v = impl_->find(l)) gtk_widget_show(v->window);
  });
}

void GtkShell::focus_window(std::string_view label) {
  impl_->on_main([this, l = std::string(label)] {
    if (View* v = impl_->find(l)) gtk_window_present(GTK_WINDOW(v->window));
  });
}

void GtkShell::hide_window(std::string_view label) {
  impl_->on_main([this, l = std::string(label)] {
    if (View* v = impl_->find(l)) gtk_widget_hide(v->window);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  // Always through the loop, so that events keep their order whoever sends them.
  post([this, l = std::string(label), e = std::string(event), p = std::move(payload_json)] { impl_->emit(l, e, p); });
}

Status GtkShell::open_url(std::string_view url) {
  GError* err = nullptr;
  std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "The address could not be opened.";
    if (err) g_error_free(err);
    return fail(text);
  }
  return {};
}

void GtkShell::exit(int code) {
  if (impl_->handlers.before_exit) impl_->handlers.before_exit();
  if (impl_->tray) impl_->tray->remove_icons();
  end_process(code);
}

void end_process(int code) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void GtkShell::restart() {
  if (impl_->handlers.before_exit) impl_->handlers.before_exit();
  if (impl_->tray) impl_->tray->remove_icons();
  std::fflush(stdout);
  std::fflush(stderr);
  exec_program_again();
  ::_exit(1);
}

Status GtkShell::build_tray(std::string_view id, std::string_view tooltip, std::span<const MenuEntry> entries,
                            std::function<void(std::string_view)> on_menu) {
  std::vector<Tray::Entry> list;
  for (const auto& e : entries) list.push_back({e.id, e.text});
  auto t = Tray::make(id, tooltip, impl_->config.icon_rgba.data(), ICON_SIZE, list, std::move(on_menu));
  if (!t) return fail(t.error());
  impl_->tray = std::move(*t);
  return {};
}

void GtkShell::on_end_signals(std::function<void()> handler) {
  // Held for the life of the process, as the signal sources are.
  auto* held = new std::function<void()>(std::move(handler));
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_CONTINUE;
    }, held);
}

void GtkShell::run() {
  if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
}

void GtkShell::quit() {
  post([this] {
    if (impl_->loop) g_main_loop_quit(impl_->loop);
  });
}

bool GtkShell::is_visible(std::string_view label) const {
  const View* v = impl_->find(label);
  return v && gtk_widget_get_visible(v->window);
}

bool GtkShell::page_loaded(std::string_view label) const {
  const View* v = impl_->find(label);
  return v && v->ready;
}

unsigned GtkShell::web_process_ends(std::string_view label) const {
  const View* v = impl_->find(label);
  return v ? v->process_ends : 0;
}

unsigned GtkShell::finished_loads(std::string_view label) const {
  const View* v = impl_->find(label);
  return v ? v->loads : 0;
}

std::string GtkShell::page_address(std::string_view label) const {
  const View* v = impl_->find(label);
  const char* uri = v ? webkit_web_view_get_uri(v->web) : nullptr;
  return uri ? uri : "";
}

void GtkShell::load(std::string_view label, std::string_view address) {
  if (View* v = impl_->find(label)) webkit_web_view_load_uri(v->web, std::string(address).c_str());
}

void GtkShell::evaluate(std::string_view label, std::string_view script, std::function<void(Result<std::string>)> done) {
  View* v = impl_->find(label);
  if (!v) {
    done(fail("no such window"));
    return;
  }
  std::string body = qv::format(
      "const __v = await (async () => {{ {} }})(); return JSON.stringify(__v === undefined ? null : __v);", script);
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      v->web, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> f(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!value) {
          std::string text = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*f)(fail(text));
          return;
        }
        char* s = jsc_value_to_string(value);
        std::string out = s ? s : "";
        g_free(s);
        g_object_unref(value);
        (*f)(out);
      },
      cb);
}

void GtkShell::request_close(std::string_view label) {
  View* v = impl_->find(label);
  if (!v || !gtk_widget_get_window(v->window)) return;
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(v->window)));
  ev->any.send_event = TRUE;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void GtkShell::resize(std::string_view label, int width, int height) {
  if (View* v = impl_->find(label)) gtk_window_resize(GTK_WINDOW(v->window), width, height);
}

void GtkShell::snapshot(std::string_view label, std::string path, std::function<void(Status)> done, bool whole_page) {
  View* v = impl_->find(label);
  if (!v) {
    done(fail("no such window"));
    return;
  }
  struct Job {
    std::string path;
    std::function<void(Status)> done;
  };
  webkit_web_view_get_snapshot(
      v->web, whole_page ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
      WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!surface) {
          std::string text = err ? err->message : "no picture";
          if (err) g_error_free(err);
          job->done(fail(text));
          return;
        }
        cairo_status_t written = cairo_surface_write_to_png(surface, job->path.c_str());
        cairo_surface_destroy(surface);
        if (written != CAIRO_STATUS_SUCCESS) job->done(fail(cairo_status_to_string(written)));
        else job->done({});
      },
      new Job{std::move(path), std::move(done)});
}

bool run_on_thread(size_t stack_bytes, const char* name, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  struct Arg {
    const std::function<void()>* fn;
    const char* name;
  } arg{&fn, name};
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        pthread_setname_np(pthread_self(), a->name);
        (*a->fn)();
        return nullptr;
      },
      &arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(t, nullptr);
  return true;
}

}  // namespace qv
