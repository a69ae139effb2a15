// The record commands: list a page, read one, read the newest 10,000, delete one or many, and
// empty the table. Each reads its arguments, makes one store call and encodes what it answers;
// filtering, paging and the choice between marking and removing belong to the store.
#include <string>

#include "app/command_table.h"
#include "database/record_json.h"
#include "database/store.h"

namespace sealbook {
namespace {

std::string encode_records_page(const RecordsPage& page) {
  std::string out = "{\"records\":";
  fit_test_records_serialize(page.records, out);
  out += ",\"total\":" + std::to_string(page.total);
  out += ",\"page\":" + std::to_string(page.page);
  out += ",\"page_size\":" + std::to_string(page.page_size);
  out += ",\"total_pages\":" + std::to_string(page.total_pages);
  out += '}';
  return out;
}

Answer get_records(const CommandArgs& args, AppHandle&) {
  auto page = args.u32("page");
  if (!page) return page.error();
  auto page_size = args.u32("pageSize");
  if (!page_size) return page_size.error();
  auto search = args.opt_text("search");
  if (!search) return search.error();
  auto found = db_search_records(*page, *page_size, *search);
  if (!found.ok()) return found.error();
  return Answer::encoded(encode_records_page(*found));
}

Answer get_record(const CommandArgs& args, AppHandle&) {
  auto id = args.i64("id");
  if (!id) return id.error();
  auto record = db_get_record(*id);
  if (!record.ok()) return record.error();
  return Answer::encoded(fit_test_record_to_json(*record));
}

Answer delete_record(const CommandArgs& args, AppHandle&) {
  auto id = args.i64("id");
  if (!id) return id.error();
  auto deleted = db_delete_record(*id);
  if (!deleted.ok()) return deleted.error();
  return Answer::null();
}

Answer get_all_records(const CommandArgs&, AppHandle&) {
  auto records = db_get_all_records_page();
  if (!records.ok()) return records.error();
  return Answer::encoded(fit_test_records_to_json(*records));
}

Answer delete_records(const CommandArgs& args, AppHandle&) {
  auto ids = args.i64_list("ids");
  if (!ids) return ids.error();
  auto count = db_delete_records(*ids);
  if (!count.ok()) return count.error();
  return Answer::value(Json(static_cast<uint64_t>(*count)));
}

Answer clear_database(const CommandArgs&, AppHandle&) {
  auto count = db_clear_records();
  if (!count.ok()) return count.error();
  return Answer::value(Json(static_cast<uint64_t>(*count)));
}

}  // namespace

void register_record_commands(CommandTable& table) {
  table.set(CommandId::get_records, get_records);
  table.set(CommandId::get_record, get_record);
  table.set(CommandId::delete_record, delete_record);
  table.set(CommandId::get_all_records, get_all_records);
  table.set(CommandId::delete_records, delete_records);
  table.set(CommandId::clear_database, clear_database);
}

}  // namespace sealbook
