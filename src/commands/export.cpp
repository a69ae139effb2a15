// The record exports: CSV, XLSX, one report PDF, a folder of report PDFs.
#include "app/command_table.h"
#include "database/store.h"
#include "exporter/record_export.h"
#include "exporter/report_pdf.h"
#include "util/file.h"

namespace sealbook {

namespace {

using Writer = std::optional<std::string> (*)(RecordFeed&, const std::string&);

// With `skipWhenEmpty` true, an export whose chosen records are all gone writes no file and
// answers 0 (the page exporting one record then says it is gone); without it such an export
// writes the header row alone.
Answer export_with(const CommandArgs& args, Writer write) {
  auto ids = args.opt_i64_list("recordIds");
  if (!ids) return ids.error();
  auto path = args.path("path");
  if (!path) return path.error();
  auto skip_when_empty = args.opt_boolean("skipWhenEmpty");
  if (!skip_when_empty) return skip_when_empty.error();
  // Writing to a FIFO blocks; renaming over a device node would replace it.
  if (auto refused = file::special_file_error(*path)) return Answer::error(*refused);
  auto cursor = RecordCursor::open_export(*ids);
  if (!cursor.ok()) return cursor.error();
  if (cursor->is_empty() && skip_when_empty->value_or(false)) return Answer::value(Json(uint64_t{0}));
  CursorFeed records(*cursor);
  if (auto failure = write(records, *path)) return Answer::error(*failure);
  return Answer::value(Json(records.given()));
}

Answer cmd_export_records_csv(const CommandArgs& args, AppHandle&) {
  return export_with(args, write_records_csv);
}

Answer cmd_export_records_xlsx(const CommandArgs& args, AppHandle&) {
  return export_with(args, write_records_xlsx);
}

Answer cmd_export_record_pdf(const CommandArgs& args, AppHandle&) {
  auto id = args.i64("recordId");
  if (!id) return id.error();
  auto path = args.path("path");
  if (!path) return path.error();
  if (auto refused = file::special_file_error(*path)) return Answer::error(*refused);
  auto record = db_get_record(*id);
  if (!record.ok()) return record.error();
  if (auto failure = write_report_pdf(*record, *path)) return Answer::error(*failure);
  return Answer::null();
}

Answer cmd_export_records_pdf_batch(const CommandArgs& args, AppHandle&) {
  auto ids = args.i64_list("recordIds");
  if (!ids) return ids.error();
  auto directory = args.path("directory");
  if (!directory) return directory.error();
  auto cursor = RecordCursor::open_listed(*ids);
  if (!cursor.ok()) return cursor.error();
  CursorFeed records(*cursor);
  auto written = write_report_pdfs(records, *directory);
  if (written.error) return Answer::error(*written.error);
  return Answer::value(Json(written.written));
}

}  // namespace

void register_export_commands(CommandTable& table) {
  table.set(CommandId::export_records_csv, cmd_export_records_csv);
  table.set(CommandId::export_records_xlsx, cmd_export_records_xlsx);
  table.set(CommandId::export_record_pdf, cmd_export_record_pdf);
  table.set(CommandId::export_records_pdf_batch, cmd_export_records_pdf_batch);
}

}  // namespace sealbook
