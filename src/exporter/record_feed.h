// The records an export writes, one at a time in export order: the CSV, XLSX and PDF writers
// all read a RecordFeed, and the export commands give them the feed of a store cursor. A feed
// is used by one thread at a time.
#pragma once

#include <cstdint>

#include "database/record.h"
#include "database/store.h"

namespace sealbook {

// Where an export's records come from, one at a time in export order.
class RecordFeed {
 public:
  virtual ~RecordFeed() = default;
  // The next record, valid until the next call; nullptr after the last; or the failure text
  // that ends the export.
  virtual TextResult<const FitTestRecord*> next() = 0;
};

// The records of a store cursor; a store failure ends the export with the error's display
// text, as the command would answer it. Counts what it gave.
class CursorFeed : public RecordFeed {
 public:
  explicit CursorFeed(RecordCursor& cursor) : cursor_(cursor) {}
  TextResult<const FitTestRecord*> next() override {
    auto record = cursor_.next();
    if (!record.ok()) return TextResult<const FitTestRecord*>::failure(record.error().message());
    if (*record != nullptr) ++given_;
    return *record;
  }
  uint64_t given() const { return given_; }

 private:
  RecordCursor& cursor_;
  uint64_t given_ = 0;
};

}  // namespace sealbook
