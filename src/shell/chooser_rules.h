// The native file choosers' titles and the folder each one starts in, apart from GTK so that
// tests need no display. Main thread (one ChooserMemory per window).
#pragma once

#include <optional>
#include <string>

#include "app/command.h"

namespace sealbook::shell {

enum class ChooserKind { Files, Folder, Save };

// The page's `title` when it gives one; otherwise "Choose folder", "Save file", or for files
// "Open " and the first filter's name with "Files" in lower case ("PDF Files" gives
// "Open PDF files"), "Open file" without a filter.
std::string chooser_title(const Json& options, ChooserKind kind);

// The folder the choosers of this run start in: the folder of the last choice while it is still
// a folder, else the user's home folder; never the working directory.
class ChooserMemory {
 public:
  explicit ChooserMemory(std::string home) : home_(std::move(home)) {}

  std::string start_folder() const;

  // A chosen folder is remembered itself; a chosen or saved file by the folder it lies in.
  void remember(const std::string& chosen_path, ChooserKind kind);

 private:
  std::string home_;
  std::optional<std::string> last_;
};

}  // namespace sealbook::shell
