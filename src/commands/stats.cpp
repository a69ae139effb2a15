#include "app/command_table.h"

namespace sealbook {

void register_stats_commands(CommandTable&) {}

}  // namespace sealbook
