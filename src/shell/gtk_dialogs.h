// Native open, save and question dialogs on GTK 3, for the dialog service. Main thread.
#pragma once

#include <gtk/gtk.h>

#include "shell/shell_core.h"

namespace sealbook::shell {

class GtkDialogs : public DialogProvider {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void open(const Json& options, Done done) override;
  void save(const Json& options, Done done) override;
  void ask(const Json& args, Done done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace sealbook::shell
