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
  // Wakes the thread that waits in save_file_dialog(). It must be set exactly once, whatever the
  // user does, or that thread stays blocked.
  std::promise<SaveDialogChoice> done;
  // A native chooser is not a widget that GTK owns, so the reference from its creation is ours
  // until the response handler drops it.
  GtkFileChooserNative* dialog = nullptr;
};

// Takes ownership of the OpenDialog, so it is freed on return. A response other than accept leaves
// the choice as constructed, with neither path nor error.
void on_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  SaveDialogChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(open->dialog));
    // GTK gives no filename for a location without a local path, even though the user accepted it.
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

// One open folder or file chooser.
struct OpenChooser {
  std::promise<shell::OpenDialogChoice> done;
  GtkFileChooserNative* dialog = nullptr;
};

// Works like on_dialog_response(), but collects a list. Accepting "/a" and "/b" gives kChosen with
// two paths, while accepting items without local paths gives kFailed. Any other response leaves
// the choice as constructed.
void on_chooser_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
  shell::OpenDialogChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(open->dialog));
    for (GSList* n = names; n != nullptr; n = n->next) {
      choice.paths.emplace_back(static_cast<char*>(n->data));
    }
    // The paths were copied above; this frees both the list and the names in it.
    g_slist_free_full(names, g_free);
    if (choice.paths.empty()) {
      choice.kind = shell::OpenDialogChoice::Kind::kFailed;
      choice.error = "The chosen item is not on this computer's file system.";
    } else {
      choice.kind = shell::OpenDialogChoice::Kind::kChosen;
    }
  }
  open->done.set_value(std::move(choice));
  g_object_unref(open->dialog);
}

// There is no default case, so a compiler can warn about a kind that is added later. Until it is
// handled, such a kind is shown as information.
GtkMessageType message_type(shell::MessageBoxRequest::Kind kind) {
  switch (kind) {
    case shell::MessageBoxRequest::Kind::kWarning:
      return GTK_MESSAGE_WARNING;
    case shell::MessageBoxRequest::Kind::kError:
      return GTK_MESSAGE_ERROR;
    case shell::MessageBoxRequest::Kind::kInfo:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// One open message box.
struct OpenMessage {
  std::promise<shell::MessageBoxChoice> done;
  // Kept with the promise because the labels are needed again at the response, to build the
  // answer.
  shell::MessageBoxRequest request;
};

// Answers with the text of a label, not a number. With "Delete" and "Keep" as OK and cancel
// labels, Escape answers "Keep"; without a cancel label it answers "Delete". Two equal labels
// could not be told apart by the caller.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenMessage> open(static_cast<OpenMessage*>(data));
  const shell::MessageBoxRequest& r = open->request;
  // Closing the box (Escape, the title bar) counts as the cancel button when there is one.
  const bool ok = response == GTK_RESPONSE_OK || !r.cancel_label.has_value();
  open->done.set_value({false, ok ? r.ok_label : *r.cancel_label});
  // A GtkDialog stays open after its response, so it is destroyed here. GTK owns this top-level
  // window, and there is no reference of ours to drop.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

// Blocks the calling thread until the user answers. The dialog is built and answered on the main
// thread, so this must be called from another thread: waiting on the main thread would stop the
// loop that delivers the response. The message box and the save dialog work the same way.
shell::OpenDialogChoice DesktopServices::open_dialog(const shell::OpenDialogRequest& request) {
  // Passes from this function to the response handler, which deletes it. The future is taken
  // before posting, because afterwards the handler may free the object at any time.
  auto* open = new OpenChooser;
  std::future<shell::OpenDialogChoice> answer = open->done.get_future();
  post_to_main([this, open, request] {
    // Without a lookup function, or when it finds no window, the dialog is shown with no owner.
    GtkWindow* owner = lookup_ ? lookup_(request.owner_window) : nullptr;
    const GtkFileChooserAction action =
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A null title, like the null button labels, lets GTK use its own default text.
    open->dialog = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), owner, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    // Limits the chooser to local files, since the answer is made of file system paths.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    g_signal_connect(open->dialog, "response", G_CALLBACK(on_chooser_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
  });
  return answer.get();
}

shell::MessageBoxChoice DesktopServices::message_box(const shell::MessageBoxRequest& request) {
  auto* open = new OpenMessage;
  open->request = request;
  std::future<shell::MessageBoxChoice> answer = open->done.get_future();
  // The request isn't captured separately; the copy inside open serves both this function and the
  // response handler.
  post_to_main([this, open] {
    const shell::MessageBoxRequest& r = open->request;
    GtkWindow* owner = lookup_ ? lookup_(r.owner_window) : nullptr;
    // The message goes in as an argument of "%s", never as the format itself.
    GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, message_type(r.kind),
                                            GTK_BUTTONS_NONE, "%s", r.message.c_str());
    if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(box), r.title.c_str());
    // The labels are shown as given: an underscore is a character, not a mnemonic.
    GtkWidget* cancel = nullptr;
    if (r.cancel_label) {
      cancel = gtk_dialog_add_button(GTK_DIALOG(box), r.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
      gtk_button_set_use_underline(GTK_BUTTON(cancel), FALSE);
    }
    gtk_button_set_use_underline(
        GTK_BUTTON(gtk_dialog_add_button(GTK_DIALOG(box), r.ok_label.c_str(), GTK_RESPONSE_OK)),
        FALSE);
    // A question starts on its safe choice: Enter cancels until the user moves to the other
    // button (a removal is never one key press away). When the box closes, GTK hands the focus
    // back to the window, and the page's own focus never left the control that asked.
    gtk_dialog_set_default_response(GTK_DIALOG(box),
                                    cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    if (cancel) gtk_widget_grab_focus(cancel);
    g_signal_connect(box, "response", G_CALLBACK(on_message_response), open);
    gtk_widget_show(box);
  });
  return answer.get();
}

// Asks for one path to save to, and creates no file itself.
SaveDialogChoice DesktopServices::save_file_dialog(const shell::SaveDialogRequest& request) {
  auto* open = new OpenDialog;
  std::future<SaveDialogChoice> answer = open->done.get_future();
  post_to_main([this, open, request] {
    GtkWindow* owner = lookup_ ? lookup_(request.owner_window) : nullptr;
    open->dialog =
        gtk_file_chooser_native_new(nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
    // GTK asks before it accepts the name of an existing file, so a chosen path may exist and its
    // replacement has then been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const std::string& ext : request.filter_extensions) {
      // Extensions come without a dot: "csv" becomes the pattern "*.csv".
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    g_signal_connect(open->dialog, "response", G_CALLBACK(on_dialog_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
  });
  return answer.get();
}

// Answers no value when the window can't be found, which callers must keep apart from false, a
// screen without compositing.
std::optional<bool> DesktopServices::window_screen_composited(const std::string& window_label) {
  std::promise<std::optional<bool>> done;
  std::future<std::optional<bool>> answer = done.get_future();
  // The promise and the label are captured by reference, unlike in the dialogs. They stay alive
  // because this frame waits in answer.get() until the value is set, so each path through the
  // function has to set it.
  post_to_main([this, &done, &window_label] {
    GtkWindow* window = lookup_ ? lookup_(window_label) : nullptr;
    GdkScreen* screen = window != nullptr ? gtk_widget_get_screen(GTK_WIDGET(window)) : nullptr;
    if (screen == nullptr) {
      done.set_value(std::nullopt);
      return;
    }
    done.set_value(gdk_screen_is_composited(screen) != FALSE);
  });
  return answer.get();
}

Result<Done, Failure> DesktopServices::set_clipboard_text(const std::string& text) {
  // GTK takes the length as a gint. 2147483647 bytes still fit; one more would become negative in
  // the cast, so it is refused here before anything is posted.
  if (text.size() > static_cast<size_t>(INT_MAX))
    return Failure{"The text is too large for the clipboard."};
  std::promise<Result<Done, Failure>> done;
  std::future<Result<Done, Failure>> answer = done.get_future();
  post_to_main([&done, &text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
      done.set_value(Failure{"The clipboard cannot be reached on this display."});
      return;
    }
    // GTK copies the text during this call, so the caller's string is needed only until the
    // promise is set. The explicit length means that no terminating NUL is relied on.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    done.set_value(Done{});
  });
  return answer.get();
}

}  // namespace vorpane::platform
