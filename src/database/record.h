// FitTestRecord is the system's one record type: one respirator fit test of one wearer as its
// report prints it, plus the store's bookkeeping. A plain value; copy and move it freely.
// Its 54 fields are in declaration order, which is also the order of its JSON keys and of the
// columns of fit_tests: positions 0-5 are bookkeeping, 6-53 the 48 data fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sealbook {

struct FitTestRecord {
  std::optional<int64_t> id;
  std::optional<std::string> created_at;
  std::optional<std::string> sync_id;
  std::optional<std::string> updated_at;
  std::optional<std::string> deleted_at;
  std::optional<int32_t> is_synced;

  // Data fields: always a text; a value the builder did not find is empty, never absent.
  std::string id_number;
  std::string last_name;
  std::string first_name;
  std::string company;
  std::string location;
  std::string test_date;
  std::string test_time;
  std::string due_date;
  std::string note;
  std::string fit_test_operator;
  std::string glasses;
  std::string head_wear;
  std::string filter;
  std::string mask;
  std::string portacount_sn;
  std::string n95_companion;
  std::string respirator;
  std::string manufacturer;
  std::string model;
  std::string mask_style;
  std::string mask_size;
  std::string protocol;
  std::string pass_level;
  std::string approval;
  std::string efficiency_99_percent;
  std::string normal_breathing_1_duration;
  std::string normal_breathing_1_fit_factor;
  std::string normal_breathing_1_pass;
  std::string deep_breathing_duration;
  std::string deep_breathing_fit_factor;
  std::string deep_breathing_pass;
  std::string head_side_to_side_duration;
  std::string head_side_to_side_fit_factor;
  std::string head_side_to_side_pass;
  std::string head_up_and_down_duration;
  std::string head_up_and_down_fit_factor;
  std::string head_up_and_down_pass;
  std::string talk_out_loud_duration;
  std::string talk_out_loud_fit_factor;
  std::string talk_out_loud_pass;
  std::string bending_over_duration;
  std::string bending_over_fit_factor;
  std::string bending_over_pass;
  std::string normal_breathing_2_duration;
  std::string normal_breathing_2_fit_factor;
  std::string normal_breathing_2_pass;
  std::string overall_fit_factor;
  std::string overall_pass;

  bool operator==(const FitTestRecord&) const = default;
};

inline constexpr size_t kRecordFieldCount = 54;
inline constexpr size_t kRecordDataFieldCount = 48;
inline constexpr size_t kRecordBookkeepingCount = 6;

// All 54 field names in position order.
inline constexpr std::array<std::string_view, kRecordFieldCount> kRecordFieldNames = {
    "id",
    "created_at",
    "sync_id",
    "updated_at",
    "deleted_at",
    "is_synced",
    "id_number",
    "last_name",
    "first_name",
    "company",
    "location",
    "test_date",
    "test_time",
    "due_date",
    "note",
    "fit_test_operator",
    "glasses",
    "head_wear",
    "filter",
    "mask",
    "portacount_sn",
    "n95_companion",
    "respirator",
    "manufacturer",
    "model",
    "mask_style",
    "mask_size",
    "protocol",
    "pass_level",
    "approval",
    "efficiency_99_percent",
    "normal_breathing_1_duration",
    "normal_breathing_1_fit_factor",
    "normal_breathing_1_pass",
    "deep_breathing_duration",
    "deep_breathing_fit_factor",
    "deep_breathing_pass",
    "head_side_to_side_duration",
    "head_side_to_side_fit_factor",
    "head_side_to_side_pass",
    "head_up_and_down_duration",
    "head_up_and_down_fit_factor",
    "head_up_and_down_pass",
    "talk_out_loud_duration",
    "talk_out_loud_fit_factor",
    "talk_out_loud_pass",
    "bending_over_duration",
    "bending_over_fit_factor",
    "bending_over_pass",
    "normal_breathing_2_duration",
    "normal_breathing_2_fit_factor",
    "normal_breathing_2_pass",
    "overall_fit_factor",
    "overall_pass"};

// The 48 data fields in position order (positions 6-53), which is the column order of fit_tests.
inline constexpr std::array<std::string FitTestRecord::*, kRecordDataFieldCount> kRecordDataFields =
    {&FitTestRecord::id_number,
     &FitTestRecord::last_name,
     &FitTestRecord::first_name,
     &FitTestRecord::company,
     &FitTestRecord::location,
     &FitTestRecord::test_date,
     &FitTestRecord::test_time,
     &FitTestRecord::due_date,
     &FitTestRecord::note,
     &FitTestRecord::fit_test_operator,
     &FitTestRecord::glasses,
     &FitTestRecord::head_wear,
     &FitTestRecord::filter,
     &FitTestRecord::mask,
     &FitTestRecord::portacount_sn,
     &FitTestRecord::n95_companion,
     &FitTestRecord::respirator,
     &FitTestRecord::manufacturer,
     &FitTestRecord::model,
     &FitTestRecord::mask_style,
     &FitTestRecord::mask_size,
     &FitTestRecord::protocol,
     &FitTestRecord::pass_level,
     &FitTestRecord::approval,
     &FitTestRecord::efficiency_99_percent,
     &FitTestRecord::normal_breathing_1_duration,
     &FitTestRecord::normal_breathing_1_fit_factor,
     &FitTestRecord::normal_breathing_1_pass,
     &FitTestRecord::deep_breathing_duration,
     &FitTestRecord::deep_breathing_fit_factor,
     &FitTestRecord::deep_breathing_pass,
     &FitTestRecord::head_side_to_side_duration,
     &FitTestRecord::head_side_to_side_fit_factor,
     &FitTestRecord::head_side_to_side_pass,
     &FitTestRecord::head_up_and_down_duration,
     &FitTestRecord::head_up_and_down_fit_factor,
     &FitTestRecord::head_up_and_down_pass,
     &FitTestRecord::talk_out_loud_duration,
     &FitTestRecord::talk_out_loud_fit_factor,
     &FitTestRecord::talk_out_loud_pass,
     &FitTestRecord::bending_over_duration,
     &FitTestRecord::bending_over_fit_factor,
     &FitTestRecord::bending_over_pass,
     &FitTestRecord::normal_breathing_2_duration,
     &FitTestRecord::normal_breathing_2_fit_factor,
     &FitTestRecord::normal_breathing_2_pass,
     &FitTestRecord::overall_fit_factor,
     &FitTestRecord::overall_pass};

// The data field names alone (the 48 data column names of fit_tests).
inline constexpr std::array<std::string_view, kRecordDataFieldCount> kRecordDataFieldNames = [] {
  std::array<std::string_view, kRecordDataFieldCount> names{};
  for (size_t i = 0; i < kRecordDataFieldCount; ++i)
    names[i] = kRecordFieldNames[i + kRecordBookkeepingCount];
  return names;
}();

// Whether the 48 data fields are equal; the bookkeeping fields are not compared.
inline bool same_data_fields(const FitTestRecord& a, const FitTestRecord& b) {
  for (auto field : kRecordDataFields) {
    if (a.*field != b.*field) return false;
  }
  return true;
}

// Whether a row made here and a server record are one record: the same duplicate key
// (check_duplicate's four fields), and every other data field that both hold (not empty) equal.
// A field that only one of them holds is the other's to fill, as a CSV round trip can leave a
// field empty.
inline bool is_same_record(const FitTestRecord& local, const FitTestRecord& server) {
  for (auto key : {&FitTestRecord::id_number, &FitTestRecord::test_date, &FitTestRecord::test_time,
                   &FitTestRecord::last_name}) {
    if (local.*key != server.*key) return false;
  }
  for (auto field : kRecordDataFields) {
    const auto& a = local.*field;
    const auto& b = server.*field;
    if (!a.empty() && !b.empty() && a != b) return false;
  }
  return true;
}

// Joins two copies of one record (is_same_record): each empty data field of `into` takes the
// value of `from`. Returns whether `into` holds a value that `from` lacks.
inline bool join_same_record(FitTestRecord& into, const FitTestRecord& from) {
  bool own_value = false;
  for (auto field : kRecordDataFields) {
    if ((into.*field).empty()) {
      into.*field = from.*field;
    } else if ((from.*field).empty()) {
      own_value = true;
    }
  }
  return own_value;
}

// The name of a data field, which is also its column in fit_tests; empty for no data field.
constexpr std::string_view data_field_name(std::string FitTestRecord::*field) {
  for (size_t i = 0; i < kRecordDataFieldCount; ++i) {
    if (kRecordDataFields[i] == field) return kRecordDataFieldNames[i];
  }
  return {};
}

// One exercise of the report's table: how it is named and its three data fields.
struct ExerciseFields {
  std::string_view label;         // as the analytics lists name it
  std::string_view report_label;  // as the report's table prints it: both normal breathings alike
  std::string FitTestRecord::*duration;
  std::string FitTestRecord::*fit_factor;
  std::string FitTestRecord::*pass;
};

// The seven exercises in report order (normal breathing first and last).
inline constexpr std::array<ExerciseFields, 7> kRecordExercises = {{
    {"Normal Breathing 1", "NORMAL BREATHING", &FitTestRecord::normal_breathing_1_duration,
     &FitTestRecord::normal_breathing_1_fit_factor, &FitTestRecord::normal_breathing_1_pass},
    {"Deep Breathing", "DEEP BREATHING", &FitTestRecord::deep_breathing_duration,
     &FitTestRecord::deep_breathing_fit_factor, &FitTestRecord::deep_breathing_pass},
    {"Head Side to Side", "HEAD SIDE TO SIDE", &FitTestRecord::head_side_to_side_duration,
     &FitTestRecord::head_side_to_side_fit_factor, &FitTestRecord::head_side_to_side_pass},
    {"Head Up and Down", "HEAD UP AND DOWN", &FitTestRecord::head_up_and_down_duration,
     &FitTestRecord::head_up_and_down_fit_factor, &FitTestRecord::head_up_and_down_pass},
    {"Talk Out Loud", "TALK OUT LOUD", &FitTestRecord::talk_out_loud_duration,
     &FitTestRecord::talk_out_loud_fit_factor, &FitTestRecord::talk_out_loud_pass},
    {"Bending Over", "BENDING OVER", &FitTestRecord::bending_over_duration,
     &FitTestRecord::bending_over_fit_factor, &FitTestRecord::bending_over_pass},
    {"Normal Breathing 2", "NORMAL BREATHING", &FitTestRecord::normal_breathing_2_duration,
     &FitTestRecord::normal_breathing_2_fit_factor, &FitTestRecord::normal_breathing_2_pass},
}};

// The labels of the report's table rows, each once, in table order: the first six exercises'
// (the seventh repeats the first's). The parser, the OCR repair and its table rebuild all read
// rows by these.
inline constexpr std::array<std::string_view, kRecordExercises.size() - 1> kExerciseRowLabels = [] {
  std::array<std::string_view, kRecordExercises.size() - 1> labels{};
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = kRecordExercises[i].report_label;
  return labels;
}();
// The labels of the overall result's line.
inline constexpr std::array<std::string_view, 2> kOverallRowLabels = {"OVERALL FIT FACTOR",
                                                                      "OVERALL FF"};

}  // namespace sealbook
