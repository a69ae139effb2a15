// The PDF commands: report import (process_pdf, process_pdf_batch) and the PDF editor's three
// page views, which run one at a time in their own ordered lane.
#include <charconv>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "commands/pdf_import.h"
#include "database/store.h"
#include "extractor/parser/parser.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "extractor/report_file.h"

namespace sealbook {

// The record_id key is written even without a record, as null, so every result has the same
// five... keys for the page to read.
Json PdfImportResult::to_json() const {
  Json j;
  j["success"] = success;
  j["message"] = message;
  j["record_id"] = record_id ? Json(*record_id) : Json(nullptr);
  j["is_duplicate"] = is_duplicate;
  return j;
}

namespace {

// The fields of a record or a remembered file that the duplicate text prints.
template <typename Fields>
std::string duplicate_text(const Fields& r) {
  // A template because two unrelated types carry these fields: the parsed record and the
  // remembered file. Both routes to a duplicate thus give the same wording. Last name Doe with id
  // number 17 begins "Duplicate record: Doe (17) on ".
  return "Duplicate record: " + r.last_name + " (" + r.id_number + ") on " + r.test_date + " at " +
         r.test_time;
}

}  // namespace

// Stores the record, with the content hash when the caller has one. A store that succeeds without
// a record id means the record was already there: that comes back as a result marked duplicate,
// not as an error. Only a failed store is an error.
Result<PdfImportResult> db_import_parsed_record(const FitTestRecord& r,
                                                const std::optional<std::string>& content) {
  auto stored = content ? db_store_watched_record(r, *content) : db_store_watched_record(r);
  if (!stored.ok()) return stored.error();
  PdfImportResult result;
  if (stored->record_id) {
    result.success = true;
    result.record_id = stored->record_id;
    result.message = "Successfully processed: " + r.first_name + " " + r.last_name + " (" + r.id_number + ")";
  } else {
    result.is_duplicate = true;
    result.message = duplicate_text(r);
  }
  return result;
}

// Reads the file, then stores what was parsed. The text alternative means failure; a new record
// and a duplicate both come back as a PdfImportResult, so callers must look at its flags to tell
// them apart.
std::variant<PdfImportResult, std::string> process_single_pdf(
    const std::string& path, const pdf_reader::OcrProgress& pages) {
  ReportFileReading reading = read_report_file(path, pages);
  using Kind = ReportFileReading::Kind;
  // Has to precede the next test, which would otherwise take a known file for a failure. Nothing
  // is stored on this path.
  if (reading.kind == Kind::Known)
    return PdfImportResult{false, duplicate_text(*reading.known), std::nullopt, true};
  if (reading.kind != Kind::Parsed) return reading.failure;
  auto imported = db_import_parsed_record(reading.record, reading.content_sha256);
  if (!imported.ok()) return imported.error().message();
  // The note about other reports in the file is added only for a new record; a duplicate's message
  // stays as it is.
  if (imported->success) imported->message += other_reports_note(reading.report_count);
  return std::move(imported).value();
}

namespace {

// A 32-bit float as JSON: its shortest decimal form, so 595.276f is written 595.276.
Json float_json(float value) {
  // Widening the float directly would expose its binary rounding: 595.276f would become
  // 595.2760009765625. Printing the shortest digits and reading them back as a double gives
  // 595.276.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  // to_chars writes no terminating zero, so the digits are copied into a string before strtod
  // reads them.
  return Json(std::strtod(std::string(buf, end).c_str(), nullptr));
}

// With an `onProgress` channel the page hears {page, pages} while the file's pages are OCRed,
// so that a long scan shows how far it is.
Answer cmd_process_pdf(const CommandArgs& args, AppHandle& app) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto channel = ProgressChannel::from_args(args, "onProgress", app);
  // A malformed channel is refused before the file is opened, so a bad call imports nothing.
  if (auto* refused = std::get_if<Answer>(&channel)) return *refused;
  const auto& progress_channel = std::get<ProgressChannel>(channel);
  pdf_reader::OcrProgress pages;
  // Without a channel the callback stays empty and no progress is sent.
  if (progress_channel) {
    // The callback captures the channel by reference. That holds because both live in this
    // function and the import finishes before it returns; a callback kept for later would dangle.
    pages = pdf_reader::only_forward([&](uint32_t page, uint32_t count) {
      progress_channel.send(Json{{"page", page}, {"pages", count}});
    });
  }
  auto result = process_single_pdf(*path, pages);
  if (auto* failure = std::get_if<std::string>(&result)) return Answer::error(*failure);
  return Answer::value(std::get<PdfImportResult>(result).to_json());
}

// One result per path, in the order of the paths, so the page can match them by position. Files
// are handled one after another, and no progress channel is read.
Answer cmd_process_pdf_batch(const CommandArgs& args, AppHandle&) {
  auto paths = args.path_list("paths");
  if (!paths) return paths.error();
  Json results = Json::array();
  for (const auto& path : *paths) {
    auto result = process_single_pdf(path);
    if (auto* failure = std::get_if<std::string>(&result)) {
      // A failed file becomes an entry with success false and the failure as its message, and the
      // loop goes on. Of three paths with a bad second one, the first and third are still
      // imported.
      results.push_back(PdfImportResult{false, *failure, std::nullopt, false}.to_json());
    } else {
      results.push_back(std::get<PdfImportResult>(result).to_json());
    }
  }
  return Answer::value(std::move(results));
}

// The dispatcher looks up the argument "path" by that name to choose the lane of a page view.
// Renaming it here alone would break the call, and renaming it on the page as well would put all
// files into one lane.
Answer cmd_get_pdf_page_count(const CommandArgs& args, AppHandle&) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto count = pdf_reader::get_pdf_page_count(*path);
  if (!count.ok()) return Answer::error(count.error());
  return Answer::value(Json(static_cast<uint32_t>(count.value())));
}

// The page number goes to the reader unchecked, and its error text is the answer.
Answer cmd_get_pdf_page_size(const CommandArgs& args, AppHandle&) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto page = args.u32("page");
  if (!page) return page.error();
  auto size = pdf_reader::get_pdf_page_size(*path, *page);
  if (!size.ok()) return Answer::error(size.error());
  Json j;
  j["width"] = float_json(size.value().width);
  j["height"] = float_json(size.value().height);
  return Answer::value(std::move(j));
}

// All three arguments are read before rendering starts, so a bad scale costs no rendering work.
Answer cmd_render_pdf_page(const CommandArgs& args, AppHandle&) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto page = args.u32("page");
  if (!page) return page.error();
  auto scale = args.f32("scale");
  if (!scale) return scale.error();
  auto image = pdf_reader::render_pdf_page(*path, *page, *scale);
  if (!image.ok()) return Answer::error(image.error());
  return Answer::value(Json(image.value()));
}

}  // namespace

// The import commands and the page views register alike; which lane a command runs in comes from
// its CommandInfo, not from here.
void register_pdf_commands(CommandTable& table) {
  table.set(CommandId::process_pdf, cmd_process_pdf);
  table.set(CommandId::process_pdf_batch, cmd_process_pdf_batch);
  table.set(CommandId::get_pdf_page_count, cmd_get_pdf_page_count);
  table.set(CommandId::get_pdf_page_size, cmd_get_pdf_page_size);
  table.set(CommandId::render_pdf_page, cmd_render_pdf_page);
}

}  // namespace sealbook
