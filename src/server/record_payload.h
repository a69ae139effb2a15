// The text forms of a record that the sync and backup requests carry: its JSON text and the
// SHA-256 of that text. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "database/record.h"
#include "server/server_result.h"
#include "util/crypto.h"

namespace sealbook::server {

// The record's compact JSON (54 keys in declaration order), byte for byte as the store writes
// it. A text field holding invalid UTF-8 cannot become JSON: "Failed to serialize record: {}".
ServerResult<std::string> record_to_json(const FitTestRecord& record);

// Lower-case hexadecimal SHA-256 of the bytes: the record hash and the backup checksum.
inline std::string sha256_hex(std::string_view bytes) {
  return crypto::sha256_hex(bytes);
}

}  // namespace sealbook::server
