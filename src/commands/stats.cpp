// The statistics and analytics commands. Every figure, limit, order and rounding comes from the
// store; these only read `days` and encode the store's answer in its declared key order.
#include "app/command_table.h"
#include "database/analytics.h"
#include "database/statistics.h"
#include "database/store.h"

namespace sealbook {
namespace {

Answer get_statistics(const CommandArgs&, AppHandle&) {
  auto stats = db_get_statistics();
  if (!stats.ok()) return stats.error();
  return Answer::value(stats->to_json());
}

Answer get_record_count(const CommandArgs&, AppHandle&) {
  auto count = db_count_records();
  if (!count.ok()) return count.error();
  return Answer::value(Json(static_cast<int64_t>(*count)));
}

Answer get_analytics(const CommandArgs& args, AppHandle&) {
  auto days = args.opt_i32("days");
  if (!days) return days.error();
  auto analytics = db_get_analytics_json(*days);
  if (!analytics.ok()) return analytics.error();
  return Answer::encoded(std::move(*analytics));
}

}  // namespace

void register_stats_commands(CommandTable& table) {
  table.set(CommandId::get_statistics, get_statistics);
  table.set(CommandId::get_record_count, get_record_count);
  table.set(CommandId::get_analytics, get_analytics);
}

}  // namespace sealbook
