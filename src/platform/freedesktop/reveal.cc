// The file manager over D-Bus (GIO), with the default handler of the folder as the fallback.
#include "platform/freedesktop/reveal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"

namespace vorpane::platform {

namespace {

// The URI of a local path, or empty when GLib cannot form one.
std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

bool show_items_over_bus(const std::vector<std::string>& uris) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &list, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Whether a graphical session is there for a started file manager to show its window on.
bool desktop_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

Result<Done, Failure> reveal_items(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      const int code = errno;
      return Failure{"Cannot show \"" + path + "\": " + os_error_text(code) + "."};
    }
    std::string uri = file_uri(path);
    if (uri.empty()) return Failure{"Cannot show \"" + path + "\": it is not a local path."};
    uris.push_back(std::move(uri));
  }
  if (show_items_over_bus(uris)) return Done{};

  std::set<std::string> folders;
  for (const std::string& path : paths)
    folders.insert(std::string(parent_folder(path).value_or("/")));
  // A handler started without a display shows nothing, yet its start succeeds: that is no
  // success to answer.
  if (!desktop_session()) {
    return Failure{"No file manager can show \"" + *folders.begin() +
                   "\": there is no desktop on this machine's display to show it on."};
  }
  for (const std::string& folder : folders) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error)) {
      std::string text = "No file manager could show \"" + folder + "\"";
      if (error != nullptr) text += std::string(": ") + error->message;
      g_clear_error(&error);
      return Failure{text + "."};
    }
  }
  return Done{};
}

}  // namespace vorpane::platform
