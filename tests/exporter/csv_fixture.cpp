// exporter-csv-fixture writes a generated PortaCount export and, optionally, the CSV that
// export_records_csv must give back once that file is imported into an empty store:
//   exporter-csv-fixture <rows> <portacount.csv> [<expected-export.csv>]
// The expected export is built here from the generated cells, not by the program's own
// mapping or writer, so the round trip checks the whole path from file to store to file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fixtures/portacount_csv.h"

namespace {

using Cells = std::map<std::string, std::string>;

// A few rows carry what a plain row does not: a line break and quotes inside a quoted
// field, text outside ASCII, and a missing part of the respirator's name.
void apply_edge_cases(int i, Cells& cells) {
  if (i == 1) cells["Note"] = "first line\r\nsecond, \"quoted\" line";
  if (i == 2) cells["LastName"] = "Ñúñez-Øberg 山田";
  if (i == 3) cells["Model"] = "";
  if (i == 4) cells["Company"] = "Quote \"Q\" Ltd";
}

std::vector<std::string> export_columns() {
  std::vector<std::string> c = {"id_number", "last_name", "first_name", "company", "location",
                                "test_date", "test_time", "due_date", "note", "fit_test_operator",
                                "glasses", "head_wear", "filter", "mask", "portacount_sn",
                                "n95_companion", "respirator", "manufacturer", "model", "mask_style",
                                "mask_size", "protocol", "pass_level", "approval",
                                "efficiency_99_percent"};
  for (const char* ex : {"normal_breathing_1", "deep_breathing", "head_side_to_side", "head_up_and_down",
                         "talk_out_loud", "bending_over", "normal_breathing_2"}) {
    for (const char* part : {"_duration", "_fit_factor", "_pass"}) c.push_back(std::string(ex) + part);
  }
  c.push_back("overall_fit_factor");
  c.push_back("overall_pass");
  return c;
}

std::string two_digits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The generator writes dates as M/D/YYYY and times as H:MM:SS; the store keeps YYYY-MM-DD and H:MM.
std::string iso_date(const std::string& cell) {
  int m = 0, d = 0, y = 0;
  if (std::sscanf(cell.c_str(), "%d/%d/%d", &m, &d, &y) != 3) std::abort();
  return std::to_string(y) + "-" + two_digits(m) + "-" + two_digits(d);
}

std::string hours_minutes(const std::string& cell) {
  const auto space = cell.find(' ');
  const auto second_colon = cell.rfind(':');
  if (space == std::string::npos || second_colon <= space) std::abort();
  return cell.substr(space + 1, second_colon - space - 1);
}

std::vector<std::string> exported_row(const Cells& in) {
  auto at = [&](const std::string& column) { return in.at(column); };
  std::string respirator;
  for (const char* part : {"Manufacturer", "Model", "Style"}) {
    if (at(part).empty()) continue;
    respirator += (respirator.empty() ? "" : " ") + at(part);
  }
  // The generator's custom labels are, in order, Eyewear, Facial Hair, Filter and Adjustment.
  std::vector<std::string> r = {at("IdNumber"), at("LastName"), at("FirstName"), at("Company"),
                                at("Location"), iso_date(at("TestDateTime")), hours_minutes(at("TestDateTime")),
                                iso_date(at("DueDate")), at("Note"), at("TestOperator"),
                                at("CustomValue1"), at("CustomValue2"), at("CustomValue3"), at("CustomValue4"),
                                at("PortaCountSN"), "", respirator, at("Manufacturer"), at("Model"),
                                at("Style"), at("MaskSize"), at("ProtocolName"), at("PassLevel"),
                                at("Approval"), ""};
  for (int n = 1; n <= 7; ++n) {
    const std::string digit = std::to_string(n);
    r.push_back(at("MaskSample" + digit));
    r.push_back(at("Ex." + digit + " FitFactor"));
    r.push_back(at("Ex." + digit + " Result"));
  }
  r.push_back(at("OverallFitFactor"));
  r.push_back(at("Pass"));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fx = sealbook::fixtures;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: exporter-csv-fixture <rows> <portacount.csv> [<expected-export.csv>]\n";
    return 2;
  }
  const int rows = std::atoi(argv[1]);
  const auto& columns = fx::portacount_columns();

  std::ofstream portacount(argv[2], std::ios::binary);
  portacount << "\xEF\xBB\xBF" << fx::csv_line(columns);
  std::vector<std::string> exported;  // in file order; the export lists the newest first
  for (int i = 0; i < rows; ++i) {
    const auto row = fx::portacount_row(i);
    Cells cells;
    for (size_t k = 0; k < columns.size(); ++k) cells[columns[k]] = row[k];
    apply_edge_cases(i, cells);
    std::vector<std::string> ordered;
    for (const auto& column : columns) ordered.push_back(cells[column]);
    portacount << fx::csv_line(ordered);
    if (argc == 4) exported.push_back(fx::csv_line(exported_row(cells), "\n"));
  }
  if (!portacount.flush()) return 1;

  if (argc == 4) {
    std::ofstream expected(argv[3], std::ios::binary);
    expected << fx::csv_line(export_columns(), "\n");
    for (auto it = exported.rbegin(); it != exported.rend(); ++it) expected << *it;
    if (!expected.flush()) return 1;
  }
  return 0;
}
