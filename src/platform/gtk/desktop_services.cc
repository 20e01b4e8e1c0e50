// GTK's save dialog and clipboard for the commands, run on the GTK main thread.
#include "platform/gtk/desktop_services.h"

#include <gtk/gtk.h>

#include <climits>
#include <future>
#include <memory>

#include "platform/gtk/app_window.h"

namespace vorpane::platform {

namespace {

using shell::SaveDialogChoice;

// One open dialog: what it answers through, kept alive until its response.
struct OpenDialog {
  std::promise<SaveDialogChoice> done;
  GtkFileChooserNative* dialog = nullptr;
};

void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  SaveDialogChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(open->dialog));
    if (path != nullptr) {
      choice = {SaveDialogChoice::Kind::kChosen, path};
      g_free(path);
    } else {
      choice = {SaveDialogChoice::Kind::kFailed,
                "The chosen location is not a file on this computer."};
    }
  }
  open->done.set_value(std::move(choice));
  g_object_unref(open->dialog);
}

}  // namespace

SaveDialogChoice DesktopServices::save_file_dialog(const shell::SaveDialogRequest& request) {
  auto* open = new OpenDialog;
  std::future<SaveDialogChoice> answer = open->done.get_future();
  post_to_main([this, open, request] {
    GtkWindow* owner = lookup_ ? lookup_(request.owner_window) : nullptr;
    open->dialog =
        gtk_file_chooser_native_new(nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const std::string& ext : request.filter_extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    g_signal_connect(open->dialog, "response", G_CALLBACK(on_dialog_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
  });
  return answer.get();
}

std::optional<std::string> DesktopServices::set_clipboard_text(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return "The text is too large for the clipboard.";
  std::promise<std::optional<std::string>> done;
  std::future<std::optional<std::string>> answer = done.get_future();
  post_to_main([&done, &text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
      done.set_value("The clipboard cannot be reached on this display.");
      return;
    }
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    done.set_value(std::nullopt);
  });
  return answer.get();
}

}  // namespace vorpane::platform
