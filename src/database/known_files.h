// The report files already read, remembered by the SHA-256 of their bytes: a file read before
// answers as the duplicate it is, or as the refusal it met, without being extracted again.
// Any thread; each operation takes the store lock for its own run.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app_error.h"
#include "database/record.h"
#include "database/store.h"
#include "util/file.h"

namespace sealbook {

// A file remembered by the SHA-256 of its bytes: the live record it was stored as or found a
// duplicate of, and the fields of the file's own parse that the duplicate texts print.
struct KnownFile {
  int64_t record_id = 0;
  std::string id_number;
  std::string last_name;
  std::string first_name;
  std::string test_date;
  std::string test_time;
};

// The remembered file with these bytes, while its record is live and is still the same row
// (same id, creation time and duplicate key); nullopt otherwise, and a stale entry is dropped.
Result<std::optional<KnownFile>> db_find_known_file(const std::string& content_sha256);

// An opened report file's content: the SHA-256 of its bytes (none when it is no regular file or
// cannot be read), the descriptor's status taken just before they were hashed, and what those
// bytes were remembered as: the record (`known`), or else the refusal that this program version
// gave them with the engines of `engine_version` (`refusal`: PdfExtraction for the extraction's,
// PdfValidation for the parse's). `engine_version` is what pdf_reader::engine_version() said
// before the reading; "" (not known) finds no refusal. A lookup that fails only means the file
// is read again.
struct FileContent {
  std::optional<std::string> sha256;
  struct stat hashed {};
  std::optional<KnownFile> known;
  std::optional<AppError> refusal;
  std::string engine_version;
};
FileContent db_look_up_file_content(const file::InputFile& input, std::string engine_version);

// The content's SHA-256 once the engines are done with the file, when it still holds the bytes
// that were hashed: the same inode, size, modification and change times, and the same hash
// again. nullopt otherwise, or without a hash: what the engines read is then not known, and
// nothing may be remembered of it (the record itself may still be stored).
std::optional<std::string> sha256_if_unchanged(const file::InputFile& input,
                                               const FileContent& content);

// Hears one extraction's OCR, for whether it went through the whole file. The chain refuses a
// file only after its OCR, so a refusal whose OCR never told the last page came from a reading
// that stopped early (PDFium or the OCR engine not loading, a page that failed).
class WholeReading {
 public:
  using Listener = std::function<void(uint32_t pages_done, uint32_t page_count)>;
  explicit WholeReading(Listener pages = {}) : pages_(std::move(pages)) {}
  WholeReading(const WholeReading&) = delete;
  WholeReading& operator=(const WholeReading&) = delete;

  // The listener to hand the chain; it tells `pages` too. REQUIRES: this outlives the reading.
  Listener listener();
  // The OCR told the last page and the chain cut no step short.
  bool whole(bool cut_short) const { return last_page_told_ && !cut_short; }

 private:
  Listener pages_;
  bool last_page_told_ = false;
};

// Remembers the refusal that a whole reading of the file came to, with its bytes, this program
// version and the content's engine version (none without one), when the same bytes always
// meet it: the parser's refusal (PdfValidation) or
// "No text could be extracted from PDF (all extraction methods failed)", and the file still
// holds the bytes hashed (sha256_if_unchanged). Anything else may pass and is read again. A
// refusal that cannot be stored is only read again next time.
void db_remember_refusal(const file::InputFile& input, const FileContent& content,
                         const AppError& refusal, bool read_whole);

// Tests only: `hook` runs at the end of db_look_up_file_content, once the bytes are hashed and
// looked up and before the caller's engines read them; an empty function removes it.
// REQUIRES: no look-up runs.
void set_file_content_hook_for_testing(std::function<void()> hook);

// db_store_watched_record, and in the same hold of the lock the file's content remembered with
// the new row, or with the live row it duplicates (a duplicate only of soft-deleted rows is not
// remembered). A later file with the same content replaces the entry.
Result<StoreOutcome> db_store_watched_record(const FitTestRecord& record,
                                             const std::string& content_sha256);

}  // namespace sealbook
