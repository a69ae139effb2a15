// Native open, save and question dialogs on GTK 3, for the dialog service, and the message boxes
// of the page's own alerts and confirm questions. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/chooser_rules.h"
#include "shell/shell_core.h"

namespace sealbook::shell {

class GtkDialogs : public DialogProvider {
 public:
  GtkDialogs();

  // Every dialog belongs to `parent`; message boxes without a title of their own carry
  // `program_title`.
  void set_parent(GtkWindow* parent, std::string program_title);
  void open(const Json& options, Done done) override;
  void save(const Json& options, Done done) override;
  void ask(const Json& args, Done done) override;

  // A modal message box with `text`: OK for a notice, Yes and No for a question. `done` gets
  // true for OK or Yes; No, Escape and closing the box give false.
  void show_message(const std::string& text, bool is_question, std::function<void(bool)> done);

 private:
  void run_chooser(ChooserKind kind, const Json& options, Done done);

  GtkWindow* parent_ = nullptr;
  std::string program_title_;
  ChooserMemory memory_;
};

}  // namespace sealbook::shell
