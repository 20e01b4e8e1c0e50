// GTK 3 + WebKitGTK 4.1 window, asset scheme and command bridge.
#include "platform/gtk/app_window.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <optional>

#include "engine/platform/path_text.h"
#include "lib/serve_gate.h"

namespace vorpane::platform {

namespace {

// Builds the GTK window and its web view, answers the view's requests for interface files from the
// asset server, and passes page messages to the command bridge. The constructor wires everything
// to one Impl, whose address is the user data of most signal handlers; show() then starts the
// first load. Requests, navigations and messages are each checked against the same URI prefix.
// Replies and events are handed to the main thread through post_to_main(). WebKit's asynchronous
// calls carry their callbacks on the heap until the result arrives, and closing the window clears
// Impl's window pointer.
bool is_our_uri(const char* uri) {
  return uri != nullptr && std::strncmp(uri, "vorpane://app/", 14) == 0;
}

// Takes over the heap-allocated function that post_to_main() made: runs it once and deletes it.
// G_SOURCE_REMOVE keeps GLib from calling again with the deleted pointer.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

// The window's icon: the application icon among the compiled-in assets. Without it the window
// keeps the system's default icon.
void set_default_icon(GtkWindow* window, const shell::AssetServer& assets) {
  bool fell_back = false;
  // The flag tells the icon itself from another asset served in its place; a substitute is treated
  // like a missing icon, since its bytes need not be an image.
  std::optional<shell::ServedAsset> icon = assets.serve("/favicon.png", &fell_back);
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = icon && !fell_back &&
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                                    icon->body.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  // The image counts as loaded once close has succeeded too, because close is what reports a
  // truncated file. The window takes its own reference to the pixbuf, so the loader can be
  // released below.
  if (ok) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    // No error means that nothing was written because the icon was missing. The loader is still
    // open then and must be closed before its last reference goes; a failed write or close has
    // already closed it.
    if (!error) gdk_pixbuf_loader_close(loader, nullptr);
    spdlog::warn("failed to load the default window icon from the application icon resource: {}",
                 error != nullptr ? error->message : "the icon is not among the assets");
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(loader);
}

}  // namespace

// GTK removes the options it recognises from argc and argv, so other argument parsing belongs
// after this call.
bool gtk_start(int* argc, char*** argv) { return gtk_init_check(argc, argv) != FALSE; }
void gtk_run_loop() { gtk_main(); }
void gtk_quit_loop() { gtk_main_quit(); }

// When the calling thread already owns the default main context, GLib runs fn at once, before this
// returns; otherwise it is queued for the main loop. Callers therefore can't count on fn running
// later. The function is copied to the heap because it may outlive this call.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(fn)), nullptr);
}

struct AppWindow::Impl {
  // These three references are borrowed: the bridge, the assets and the configuration must outlive
  // the window, as the handlers read them on later requests and messages.
  shell::Bridge& bridge;
  const shell::AssetServer& assets;
  const shell::AppConfig& config;
  std::function<void()> on_closed;
  std::function<void()> on_loaded;
  // Owned by GTK, not by a reference held here. on_destroy() sets it back to nullptr, which is how
  // the destructor and gtk_window() know that the window is gone.
  GtkWidget* window = nullptr;
  // Created with a floating reference, which the window takes over when the view is added to it.
  WebKitWebView* view = nullptr;
  // Holds a reference of our own, released in the destructor after the window has been destroyed.
  WebKitWebContext* context = nullptr;

  Impl(shell::Bridge& b, const shell::AssetServer& a, const shell::AppConfig& c,
       std::function<void()> closed)
      : bridge(b), assets(a), config(c), on_closed(std::move(closed)) {}

  // Answers one request of the page. Each path through here finishes the request exactly once,
  // with an error or a response, since WebKit leaves the load pending until then.
  static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_our_uri(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The path is decoded before the lookup, so that "/a%20b.js" asks for "/a b.js". Text that
    // can't be decoded leaves the asset empty and ends in the same not-found error as an asset
    // that isn't served.
    std::optional<std::string> path =
        shell::percent_decode(webkit_uri_scheme_request_get_path(request));
    std::optional<shell::ServedAsset> asset;
    if (path) asset = self->assets.serve(*path);
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no start page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The body moves to the heap so that WebKit can read it after this function has returned,
    // without a second copy. The GBytes deletes the string when its last reference goes, and the
    // stream holds one of those references. Only the body is moved from; the type and policy of
    // the asset are still read below.
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  asset->content_security_policy->c_str());
    }
    // The response takes ownership of the headers, which is why they aren't released with the
    // other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Handles a message posted by the page. Returning TRUE tells WebKit that the reply is dealt with
  // here, either at once with an error or later from the bridge's callback.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!is_our_uri(webkit_web_view_get_uri(self->view))) {
      webkit_script_message_reply_return_error_message(reply, "This page may not call vorpane.");
      return TRUE;
    }
    // Both stay empty when the message isn't an object or the property isn't a string. The bridge
    // is called all the same, so it has to answer an empty command name. The args are expected as
    // text: an object passed directly arrives as an empty string.
    std::string name;
    std::string args;
    if (jsc_value_is_object(message)) {
      JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
      JSCValue* a = jsc_value_object_get_property(message, "args");
      if (jsc_value_is_string(cmd)) {
        char* s = jsc_value_to_string(cmd);
        name = s;
        g_free(s);
      }
      if (jsc_value_is_string(a)) {
        char* s = jsc_value_to_string(a);
        args = s;
        g_free(s);
      }
      g_object_unref(cmd);
      g_object_unref(a);
    }
    JSCContext* context = jsc_value_get_context(message);
    // The command may end long after this handler returns, so both the context and the reply are
    // kept by an extra reference. The posted function drops them after answering, which requires
    // the bridge to call back exactly once: a second call would release them twice, and none would
    // leave the page waiting.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    self->bridge.call(self->config.window.label, name, args, [reply, context](shell::Reply r) {
      // Replies go back on the main thread, whichever thread the command ended on.
      post_to_main([reply, context, r = std::move(r)] {
        if (r.ok) {
          // The bytes borrow r.body, which lives in the posted function while it runs. Passing a
          // length keeps a NUL inside the body, whereas the error text below ends at the first
          // one.
          GBytes* bytes = g_bytes_new_static(r.body.data(), r.body.size());
          JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
          g_bytes_unref(bytes);
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(reply, r.body.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision on a response to WebKit's default handling. It must come before
    // the cast below, because a response decision isn't a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      spdlog::warn("refused navigation to {}", uri != nullptr ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self->on_loaded) self->on_loaded();
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Cleared before the callback runs, so that code called from on_closed already gets nullptr
    // from gtk_window().
    self->window = nullptr;
    if (self->on_closed) self->on_closed();
  }
};

AppWindow::AppWindow(shell::Bridge& bridge, const shell::AssetServer& assets,
                     const shell::AppConfig& config, const std::string& data_folder,
                     std::function<void()> on_closed)
    : impl_(std::make_unique<Impl>(bridge, assets, config, std::move(on_closed))) {
  const std::string webview_data = join_path(data_folder, "webview");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webview_data.c_str(), "base-cache-directory",
      join_path(webview_data, "cache").c_str(), nullptr);
  impl_->context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  // Module scripts load only from a scheme that is secure and CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  // Has to be in place before show() loads the first page. The Impl address stays valid when it is
  // passed on here because Impl is a separate heap object.
  webkit_web_context_register_uri_scheme(impl_->context, kAppScheme, Impl::serve_request,
                                         impl_.get(), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  // The part after "::" must equal the name registered below.
  g_signal_connect(content, "script-message-with-reply-received::vorpane",
                   G_CALLBACK(Impl::on_message), impl_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vorpane",
                                                                         nullptr);
  // The context and the content manager can be set only while the view is being created, hence
  // g_object_new with both properties.
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), nullptr);
  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(Impl::on_load_changed), impl_.get());

  const shell::WindowConfig& w = config.window;
  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl_->window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl_->window), w.width, w.height);
  // Only the minimum size is read from this structure, as the mask GDK_HINT_MIN_SIZE says; the
  // zeros in its other fields have no effect.
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl_->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(impl_->window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(impl_->window), w.decorations);
  // Transparency needs each layer to cooperate: a visual with an alpha channel, a window whose
  // background GTK doesn't paint, and a clear view background. The visual must be chosen before
  // the window is realized, and is left alone when the screen has none with alpha.
  if (w.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(impl_->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(impl_->window, visual);
    }
    gtk_widget_set_app_paintable(impl_->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(impl_->view, &clear);
  }
  set_default_icon(GTK_WINDOW(impl_->window), assets);
  gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->view));
  g_signal_connect(impl_->window, "destroy", G_CALLBACK(Impl::on_destroy), impl_.get());
}

AppWindow::~AppWindow() {
  if (impl_->window != nullptr) {
    // Destroying the window runs on_destroy(), so the callback is removed first: the owner is told
    // when the window closes, not when it deletes this object itself.
    impl_->on_closed = nullptr;
    gtk_widget_destroy(impl_->window);
  }
  g_object_unref(impl_->context);
}

void AppWindow::show() {
  const std::string url = std::string(kAppOrigin) + "/" + impl_->config.window.url;
  webkit_web_view_load_uri(impl_->view, url.c_str());
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

_GtkWindow* AppWindow::gtk_window() const {
  return impl_->window != nullptr ? GTK_WINDOW(impl_->window) : nullptr;
}

// Replaces the earlier function; a load that has already finished isn't reported to the new one.
void AppWindow::on_load_finished(std::function<void()> fn) { impl_->on_loaded = std::move(fn); }

// Returns at once; done is called later on the main thread, exactly once, and then deleted.
void AppWindow::evaluate(const std::string& body, std::function<void(bool, std::string)> done) {
  auto* callback = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* cb = static_cast<std::function<void(bool, std::string)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*cb)(false, error != nullptr ? error->message : "script failed");
          if (error != nullptr) g_error_free(error);
        } else {
          // A result with no JSON form, such as undefined, gives a null pointer here and is handed
          // on as "null".
          char* json = jsc_value_to_json(value, 0);
          (*cb)(true, json != nullptr ? json : "null");
          g_free(json);
          g_object_unref(value);
        }
        delete cb;
      },
      callback);
}

// Captures the visible part of the page, not what is scrolled out of view.
void AppWindow::snapshot_png(const std::string& path, std::function<void(bool, std::string)> done) {
  struct Pending {
    std::string path;
    std::function<void(bool, std::string)> done;
  };
  auto* pending = new Pending{path, std::move(done)};
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          p->done(false, error != nullptr ? error->message : "no snapshot");
          if (error != nullptr) g_error_free(error);
          return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, p->path.c_str());
        cairo_surface_destroy(surface);
        // The text is cairo's status message even on success, so callers must go by the flag.
        p->done(status == CAIRO_STATUS_SUCCESS, cairo_status_to_string(status));
      },
      pending);
}

void AppWindow::emit(const std::string& event, const std::string& payload_json) {
  // The event name is quoted as a JSON string, but payload_json goes in unchanged and must already
  // be valid JSON. Event "tick" with payload {"n":1} calls window.__vorpaneEvent("tick", {"n":1}).
  // The test in front makes this do nothing while the page has not defined the function.
  const std::string script = "window.__vorpaneEvent && window.__vorpaneEvent(" +
                             nlohmann::json(event).dump() + ", " + payload_json + ");";
  Impl* impl = impl_.get();
  post_to_main([impl, script] {
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace vorpane::platform
