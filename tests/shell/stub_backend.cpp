// A stand-in dispatcher for builds whose tree has no command layer yet: it answers
// get_record_count with 0 and takes no other command. Never part of a build with the real one.
#include "app/dispatch.h"

namespace sealbook {

bool dispatch_command(CommandCall call, AppHandle&) {
  if (call.name != "get_record_count") return false;
  call.reply(Answer::value(0));
  return true;
}

}  // namespace sealbook
