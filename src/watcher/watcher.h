// The folder watcher and the folder scan: import the report PDFs that appear in a folder while
// a watch runs, or those already in it on request. Each file goes through a FileProcessor
// (the real pipeline is process_file); the watch emits "auto-scan-result" per file.
// The watcher commands hold WatcherState's lock around start/stop/status; imports never do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "watcher/watcher_state.h"

namespace sealbook {

class AppHandle;

struct ProcessResult {
  std::string path;
  bool success = false;
  std::string message;
  std::optional<int64_t> record_id;
  bool is_duplicate = false;

  Json to_json() const;
};

struct WatchStatus {
  bool is_running = false;
  std::optional<std::string> path;
  bool recursive = false;

  Json to_json() const;
};

using FileProcessor = std::function<ProcessResult(const std::string& path)>;

// Hears how far the OCR of one file is (the extraction chain's own listener).
using PageProgress = pdf_reader::OcrProgress;
// Imports one file and tells `pages` how far its OCR is, when it gets that far.
using PagedFileProcessor =
    std::function<ProcessResult(const std::string& path, const PageProgress& pages)>;

// Extract, parse and store one report PDF; every failure is told inside the result. A FIFO,
// socket or device is not opened: one standard-error line and "Not a regular file: {path}".
// A file whose bytes were read before, and whose record is still live, is the duplicate result
// at once, without extraction; one whose bytes were read whole and refused is that refusal's
// result at once.
ProcessResult process_file(const std::string& path);
ProcessResult process_file_with_pages(const std::string& path, const PageProgress& pages);

// True when the last component's extension, ASCII-lower-cased, is "pdf" (".pdf" alone has none).
bool has_pdf_extension(const std::string& path);

// The PDF files under `folder` in listing order; sub-folders (with `recursive`) depth first,
// symlinked folders not followed, each folder visited once, the file system's root never (not
// even as `folder`: its list is empty). Or the failure text.
std::variant<std::vector<std::string>, std::string> collect_pdf_files(const std::string& folder,
                                                                      bool recursive);

// One result per collected file, in order, or the failure text (nothing imported then). A folder
// that resolves to the file system root is refused: "Path is the file system root: {folder}".
// The folder is listed once; a file gone or unreadable by its turn has its own failure result.
std::variant<std::vector<ProcessResult>, std::string> scan_folder(const std::string& folder,
                                                                  bool recursive,
                                                                  const FileProcessor& process);

// How far a scan is: files done of the listed total and, while the file in hand is OCRed, its
// pages done of its page count (both 0 otherwise).
struct ScanProgress {
  size_t done = 0;
  size_t total = 0;
  uint32_t page = 0;
  uint32_t pages = 0;
};
// Must not throw.
using ScanListener = std::function<void(const ScanProgress&)>;

// scan_folder, telling `listen` {0, total} once the folder is listed, the pages of each file as
// its OCR goes, and {done, total} after each file. What it hears never goes back.
std::variant<std::vector<ProcessResult>, std::string> scan_folder(
    const std::string& folder, bool recursive, const PagedFileProcessor& process,
    const ScanListener& listen);

// Stops any previous watch first, then checks the folder (the root, however spelt, is refused as
// the scan refuses it), registers it with inotify and starts the detached watch thread. nullopt
// on success, else the failure text (the state is Idle then).
std::optional<std::string> start_watching(WatcherState::Fields& state, AppHandle& app,
                                          const std::string& path, bool recursive,
                                          FileProcessor process);
void stop_watching(WatcherState::Fields& state);
WatchStatus watch_status(const WatcherState::Fields& state);

}  // namespace sealbook
