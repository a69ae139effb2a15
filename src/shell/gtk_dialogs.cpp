/*
 * Turns JSON options into native GTK dialogs that answer through a callback instead of blocking.
 * Opening and saving meet in one chooser routine, while questions and notices build message boxes
 * directly. Each call shows its dialog and returns to the main loop; what the answer needs waits
 * on the heap as the signal's user data. The response handler takes that over, drops the dialog
 * and calls the callback last. The parent window and title must be set beforehand, since later
 * dialogs pick them up from there.
 */
#include "shell/gtk_dialogs.h"

#include <cctype>
#include <memory>

namespace sealbook::shell {

namespace {

// A key that is missing or holds something other than a string gives the fallback, so a malformed
// option does not throw here.
std::string text_or(const Json& o, const char* key, std::string fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const auto& e : *exts) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        // Patterns are matched case-sensitively; report files come as .pdf and .PDF.
        std::string pattern = "*.";
        // Each letter becomes a two-case set, so "pdf" gives "*.[pP][dD][fF]"; digits stay as they
        // are, so "mp3" gives "*.[mM][pP]3".
        for (char c : ext) {
          if (std::isalpha(static_cast<unsigned char>(c))) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        // The extension "*" becomes the bare pattern "*", because "*.*" would hide names without a
        // dot.
        gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Allocated per chooser and freed by the response handler, which is its only owner once connected.
struct ChooserJob {
  DialogProvider::Done done;
  bool multiple;
  ChooserKind kind;
  ChooserMemory* memory;  // the GtkDialogs' own, which outlives every dialog of its window
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
  // Stays null unless the user accepts, so the caller can tell cancelling from a choice.
  Json answer(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Json list = Json::array();
    // GTK hands over both the list and its strings: each name is copied into the JSON array before
    // it is freed, then the list cells go.
    for (GSList* f = files; f != nullptr; f = f->next) {
      list.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // Only the first path is remembered, even when several were chosen.
    if (!list.empty()) job->memory->remember(list[0].get<std::string>(), job->kind);
    if (job->multiple) {
      answer = list;
    } else if (!list.empty()) {
      answer = list[0];
    }
  }
  // A native chooser is not a widget owned by GTK, so the reference from its creation is released
  // here.
  g_object_unref(dialog);
  job->done(answer);
}

void on_ask_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogProvider::Done> done(static_cast<DialogProvider::Done*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(Json(response == GTK_RESPONSE_YES));
}

struct MessageJob {
  std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
  // Destroying the box frees the job with the handler, so its callback is taken out first.
  std::function<void(bool)> done = std::move(static_cast<MessageJob*>(data)->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the box or pressing Escape sends another response code, which counts as false. An
  // empty callback is skipped because calling it would throw.
  if (done) done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

GtkDialogs::GtkDialogs() : memory_(g_get_home_dir()) {}

void GtkDialogs::set_parent(GtkWindow* parent, std::string program_title) {
  parent_ = parent;
  program_title_ = std::move(program_title);
}

void GtkDialogs::run_chooser(ChooserKind kind, const Json& options, Done done) {
  GtkFileChooserAction action = kind == ChooserKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : kind == ChooserKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = chooser_title(options, kind);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent_, action, kind == ChooserKind::Save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Left alone, GTK starts in the working directory, which means nothing to the user.
  gtk_file_chooser_set_current_folder(chooser, memory_.start_folder().c_str());
  // Saving has one target, so "multiple" is ignored there and the answer is a single path.
  bool multiple = options.value("multiple", false) == true && kind != ChooserKind::Save;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (kind == ChooserKind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string def = text_or(options, "defaultPath", "");
    if (!def.empty()) {
      // A default with a slash also moves the chooser away from the remembered folder:
      // "/tmp/out/report.pdf" opens "/tmp/out" with "report.pdf" as the name. A bare name keeps
      // the remembered folder.
      if (def.find('/') != std::string::npos) {
        gtk_file_chooser_set_filename(chooser, def.c_str());
        std::string base = def.substr(def.rfind('/') + 1);
        gtk_file_chooser_set_current_name(chooser, base.c_str());
      } else {
        gtk_file_chooser_set_current_name(chooser, def.c_str());
      }
    }
  }
  if (kind != ChooserKind::Folder) add_filters(chooser, options);
  // Freed when the response arrives; the memory pointer refers to this object, which must
  // therefore still exist then.
  auto* job = new ChooserJob{std::move(done), multiple, kind, &memory_};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogs::open(const Json& options, Done done) {
  bool folder = options.value("directory", false) == true;
  run_chooser(folder ? ChooserKind::Folder : ChooserKind::Files, options, std::move(done));
}

void GtkDialogs::save(const Json& options, Done done) {
  run_chooser(ChooserKind::Save, options, std::move(done));
}

void GtkDialogs::ask(const Json& args, Done done) {
  std::string kind = text_or(args, "kind", "info");
  // The default "info" and unknown kinds get the question icon, since the buttons are Yes and No
  // either way.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_QUESTION;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_YES_NO, "%s", text_or(args, "message", "").c_str());
  std::string title = text_or(args, "title", "");
  if (title.empty()) title = program_title_;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_ask_response), new Done(std::move(done)));
  gtk_widget_show(dialog);
}

void GtkDialogs::show_message(const std::string& text, bool is_question,
                              std::function<void(bool)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      is_question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      is_question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), program_title_.c_str());
  // Enter dismisses a notice; a question gets no default set here.
  if (!is_question) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The job goes with the handler: when the box is answered, or destroyed with its window.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_message_response), new MessageJob{std::move(done)},
      [](gpointer job, GClosure*) { delete static_cast<MessageJob*>(job); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace sealbook::shell
