// preview_csv and import_csv: read the path, run the import, encode.
#include "app/command_table.h"
#include "exporter/csv_store.h"

namespace sealbook {

namespace {

// The outcome is a variant in which a text means failure. It is tested first because std::get
// would throw if the variant held the text.
Answer cmd_preview_csv(const CommandArgs& args, AppHandle&) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto preview = preview_csv_file(*path);
  if (auto* failure = std::get_if<std::string>(&preview)) return Answer::error(*failure);
  return Answer::value(std::get<CsvPreview>(preview).to_json());
}

// Takes only the path and nothing from an earlier preview, so the two commands do not depend on
// each other's order.
Answer cmd_import_csv(const CommandArgs& args, AppHandle&) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto imported = import_csv_file(*path);
  if (auto* failure = std::get_if<std::string>(&imported)) return Answer::error(*failure);
  return Answer::value(std::get<CsvImportResult>(imported).to_json());
}

}  // namespace

// Both handlers go into the table under their own ids.
void register_import_csv_commands(CommandTable& table) {
  table.set(CommandId::preview_csv, cmd_preview_csv);
  table.set(CommandId::import_csv, cmd_import_csv);
}

}  // namespace sealbook
