/*
 * The one registration function here leaves the table it is given unchanged.
 */
#include "app/command_table.h"

namespace sealbook {

void register_record_commands(CommandTable&) {}

}  // namespace sealbook
