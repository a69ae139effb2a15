#include "app/command_table.h"

namespace sealbook {

void register_settings_commands(CommandTable&) {}

}  // namespace sealbook
