// Writes the seed corpus of every fuzz target from the test fixtures:
//   sealbook_fuzz_seeds <folder>   ->   <folder>/<target>/<seed>
// The seeds are valid inputs of each boundary, so the fuzzer starts from the paths real files take.
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "database/record_json.h"
#include "extractor/report_texts.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/records.h"
#include "fixtures/report_pdf.h"
#include "fuzz_support.h"
#include "server/backup_file.h"
#include "util/crypto.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

// Builds each seed in memory and writes it to its own file under this folder, which main sets
// before any group of seeds runs. The functions ending in _seeds each cover one kind of input and
// share only this path and the small helpers below. Where a target reads selector bytes before its
// payload, byte() puts them in front, so those numbers have to follow the target's own lists and
// switch cases.
fs::path root;

// Replaces a seed of the same name, so a second run into the same folder refreshes it; files under
// other names stay. A failed write ends the program through write_file.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  fuzz::write_file(root / target / name, bytes);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_bytes(const fs::path& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// Builds the string by count, so byte(0) is one NUL character and not an empty string.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

void record_seeds() {
  std::vector<FitTestRecord> records = {fixtures::sample_record(1), fixtures::sample_record(2),
                                        fixtures::sample_record()};
  // Only this record gets its ids set here; it feeds "with_ids" and is also the last entry of the
  // list and backup seeds.
  records[2].id = 7;
  records[2].sync_id = "3f2a9c1e-0000-4000-8000-000000000001";
  seed("record_json", "object", fit_test_record_to_json(records[0]));
  seed("record_json", "with_ids", fit_test_record_to_json(records[2]));
  seed("record_json", "list", fit_test_records_to_json(records));
  seed("record_json", "empty_list", "[]");
  seed("backup_text", "three", server::backup_text(records, "2024-03-15T09:30:00Z"));
  seed("backup_text", "none", server::backup_text({}, "2024-03-15T09:30:00Z"));
}

void csv_seeds() {
  seed("csv", "crlf", fixtures::portacount_csv(4));
  seed("csv", "lf", fixtures::portacount_csv(3, "\n"));
  seed("csv", "cr", fixtures::portacount_csv(2, "\r"));
  // Built line by line to get a cell with a comma, quotes and a line break in it. Both data rows
  // start from portacount_row(0), and only the first has its cell at index 3 replaced.
  std::string quoted = fixtures::csv_line(fixtures::portacount_columns());
  auto row = fixtures::portacount_row(0);
  row[3] = "Smith, \"Jr\"\nsecond line";
  quoted += fixtures::csv_line(row) + fixtures::csv_line(fixtures::portacount_row(0));
  seed("csv", "quoted_and_duplicate", quoted);
}

// In the hand-written OCR seed the durations, fit factors and results each have seven entries, one
// for each exercise line, so an edit to one column needs the same edit in the others. Values such
// as 6O, 1B5 and 16Z have letters among the digits on purpose, to reach the repair of misread
// numbers.
void text_seeds() {
  seed("report_text", "canonical", test::kCanonicalReport);
  seed("report_text", "minimal", test::kMinimalReport);
  seed("report_text", "two", test::kCanonicalReport + "\n" + test::kCanonicalReport);
  seed("ocr_repair", "canonical", test::kCanonicalReport);
  // The exercise table as OCR reads it: labels first, then one column after another.
  seed("ocr_repair", "columns",
       "FIT TEST REPORT\nRESPIRATOR\nMANUFACTURER\nMODEL\n3M 6000 Half Face\n3M\n6200\n"
       "EXERCISE\nNORMAL BREATHING\nDEEP BREATHING\nHEAD SIDE TO SIDE\nHEAD UP AND DOWN\n"
       "TALK OUT LOUD\nBENDING OVER\nNORMAL BREATHING\nDURATION\n60\n60\n6O\n60\n60\n60\n60\n"
       "FIT FACTOR\n200\n1B5\n170\n16Z\n155\n148\n199\nPASS\nYes\nYes\nYes\nYes\nYes\nFAIL\nYes\n"
       "OVERALL FIT FACTOR 172 Yes\n");
}

void pdf_seeds() {
  using fixtures::Fixture;
  // No image-only pages: they send every mutation through OCR, which is slow and has no parser
  // of ours behind it that the text pages do not reach as well.
  const std::vector<std::pair<const char*, Fixture>> files = {
      {"text_layer", Fixture::TextLayer}, {"empty_middle", Fixture::EmptyMiddle},
      {"two_reports", Fixture::TwoReports}, {"rotated", Fixture::A4AndRotated},
      {"truncated", Fixture::Truncated}, {"encrypted", Fixture::Encrypted},
      {"annotated", Fixture::Annotated}, {"not_pdf", Fixture::NotPdf}};
  // Every fixture passes through the same scratch file, so its bytes are read back before the next
  // round overwrites it.
  for (const auto& [name, fixture] : files) {
    fs::path path = fuzz::work_folder() / "seed.pdf";
    std::string error;
    if (!fixtures::write_fixture(fixture, path.string(), &error)) {
      std::fprintf(stderr, "fixture %s: %s\n", name, error.c_str());
      // std::exit still runs the atexit handler that removes the work folder.
      std::exit(1);
    }
    std::string bytes = file_bytes(path);
    seed("pdf_text", name, bytes);
    // The page target strips two bytes before the file: 1 asks for page 1, and 3 gives a scale of
    // 0.05 + 0.05 * 3 = 0.2. The text target takes the file bytes as they are.
    seed("pdf_pages", name, byte(1) + byte(3) + bytes);
  }
}

// Adding, removing or moving an entry in the target's kCommands shifts the later indexes, and
// these numbers must move with it. The last entry is not JSON, so the target hands it to command 0
// as raw bytes.
void command_seeds() {
  // The command byte is the index in the fuzz target's command list.
  const std::vector<std::pair<int, std::string>> calls = {
      {0, R"({"page":1,"pageSize":20,"search":"Record"})"},
      {0, R"({"page":0,"pageSize":4294967295})"},
      {1, R"({"id":2})"},
      {2, R"({"id":1})"},
      {3, "{}"},
      {4, R"({"ids":[1,3,99]})"},
      {5, "{}"},
      {6, "{}"},
      {7, "{}"},
      {8, R"({"days":30})"},
      {9, "{}"},
      {10, R"({"key":"theme","value":"dark"})"},
      {11, R"({"key":"theme"})"},
      {12, "{}"},
      {13, R"({"path":"@FILES@/report.pdf"})"},
      {14, R"({"paths":["@FILES@/report.pdf","@FILES@/missing.pdf"]})"},
      {15, R"({"path":"@FILES@/report.pdf"})"},
      {16, R"({"path":"@FILES@/report.pdf","page":1})"},
      {17, R"({"path":"@FILES@/report.pdf","page":1,"scale":0.1})"},
      {18, "{}"},
      {19, R"({"path":"@FILES@/report.csv"})"},
      {20, R"({"path":"@FILES@/report.csv"})"},
      {21, "{}"},
      {22, R"({"enabled":true})"},
      {23, "{}"},
      {24, R"({"backupJson":)" + [] {
             // The backup travels as a JSON string inside the argument object, so its own quotes
             // and line breaks must be escaped.
             std::string text;
             append_json_string(text, server::backup_text({fixtures::sample_record(9)}, "2024-03-15T09:30:00Z"));
             return text;
           }() + R"(,"merge":false})"},
      {0, "not json"},
  };
  // Files are numbered by position, not by command: command 0 has the first two entries, so call2
  // holds command 1 and call25 holds command 24.
  int n = 0;
  for (const auto& [command, args] : calls) seed("commands", "call" + std::to_string(n++), byte(command) + args);
}

void server_seeds() {
  std::string record;
  // record_data is a string that itself holds JSON, so the record is escaped once more before it
  // goes into the synced body.
  append_json_string(record, fit_test_record_to_json(fixtures::sample_record(4)));
  const std::string synced =
      R"({"sync_id":"s-1","record_data":)" + record + R"(,"updated_at":"2024-03-15T09:30:00Z","deleted_at":null})";
  const std::string user = R"({"id":5,"email":"a@example.com","email_verified":true})";
  const std::string backup =
      R"({"id":3,"filename":"b.json","file_size":120,"record_count":2,"checksum":"ab","backup_type":"manual","created_at":"2024-03-15T09:30:00Z"})";
  const std::string schedule =
      R"({"enabled":true,"frequency":"daily","last_backup_at":null,"next_backup_at":"2024-03-16T00:00:00Z","backup_pending":false})";
  // The position in this list becomes the selector byte and must match the case numbers in the
  // server answers target: index 13, for one, is read as a SyncPullResponse and index 17 as a bare
  // record.
  const std::vector<std::string> bodies = {
      R"({"error":"Invalid credentials"})",
      user,
      R"({"access_token":"a","refresh_token":"r","user":)" + user + "}",
      R"({"message":"ok"})",
      R"({"access_token":"a","refresh_token":"r"})",
      R"({"user":)" + user + "}",
      backup,
      R"({"backups":[)" + backup + R"(],"total":1})",
      R"({"backup_pending":false,"schedule_enabled":true,"last_backup_at":null,"total_backups":1})",
      schedule,
      R"({"success":true,"schedule":)" + schedule + "}",
      R"({"success":true,"backup":)" + backup + R"(,"deleted_old_backups":0})",
      synced,
      R"({"records":[)" + synced + R"(],"cursor":"c1","deleted":["s-2"],"has_more":false})",
      R"({"sync_id":"s-1","local_id":4,"status":"created"})",
      R"({"synced":[{"sync_id":"s-1","local_id":4,"status":"created"}],"deleted_count":0})",
      R"({"records":[)" + synced + R"(],"cursor":"c2"})",
      fit_test_record_to_json(fixtures::sample_record(4)),
  };
  for (size_t i = 0; i < bodies.size(); ++i) {
    seed("server_answers", "type" + std::to_string(i), byte(static_cast<int>(i)) + bodies[i]);
  }
}

// The first byte's low bit picks the calling context, 0 for local and 1 for remote; then come the
// url path, command name, window label and file path, one to a line.
void shell_seeds() {
  seed("shell_paths", "start", byte(0) + "/\nplugin:dialog|open\nmain\n/home/user/reports/a.pdf");
  seed("shell_paths", "asset", byte(0) + "/index.html\nplugin:fs|read_text_file\nmain\n/home/user/export.csv");
  seed("shell_paths", "climb", byte(1) + "/%2e%2e/assets/x.js\nplugin:process|restart\nother\n/home/user/reports/../x");
  seed("shell_paths", "route", byte(0) + "/records?x=1\nget_records\nmain*\n/home/user/reports/sub/a.pdf");
  // Paths in the target's scratch tree: a start, then one byte per component (see its table).
  auto tree_path = [](std::initializer_list<int> picks) {
    // The first pick chooses the start and the rest index kPieces, so {0, 0, 6, 22} becomes
    // <tree>/chosen/out/secret.pdf, which a link leads out of the chosen folder. Pick 10 is also
    // the newline byte, but the target splits off only the first three lines, so it stays in the
    // path.
    std::string line;
    for (int b : picks) line += byte(b);
    return byte(0) + "/\nread_dir\nmain\n" + line;
  };
  seed("shell_paths", "tree_entry", tree_path({0, 0, 3}));
  seed("shell_paths", "tree_link_out", tree_path({0, 0, 6, 22}));
  seed("shell_paths", "tree_link_in", tree_path({1, 1, 8, 3}));
  // Spells chosen/sub/up/chosen/../export.csv: the link "up" leads back to the tree, so the path
  // ends at the chosen file export.csv.
  seed("shell_paths", "tree_climb", tree_path({0, 0, 4, 15, 0, 16, 19}));
  seed("shell_paths", "tree_dangling", tree_path({0, 0, 11}));
  seed("shell_paths", "tree_new", tree_path({0, 0, 23}));
}

// Structurally valid .minisig texts (random bytes where the signatures go) and manifests.
void update_seeds() {
  // Returns n bytes in all, the two given characters included; the filler runs 11, 48, 85 and so
  // on, cut to one byte, so each run writes the same seeds.
  auto bytes = [](char first, char second, size_t n) {
    std::string b = {first, second};
    for (size_t i = 0; b.size() < n; ++i) b += static_cast<char>(i * 37 + 11);
    return b;
  };
  std::string global = crypto::base64_encode(bytes('G', 'S', 64));
  std::string sig = "untrusted comment: signature from minisign secret key\n" +
                    crypto::base64_encode(bytes('E', 'D', 74)) +
                    "\ntrusted comment: timestamp:1797339509\tversion:0.6.7\n" + global + "\n";
  // Differs from the first text in its "Ed" algorithm mark, its CRLF line ends and its shorter
  // comments.
  std::string legacy = "untrusted comment: x\r\n" + crypto::base64_encode(bytes('E', 'd', 74)) +
                       "\r\ntrusted comment: version:0.6.7\r\n" + global + "\r\n";
  seed("update_manifest", "signature", byte(1) + sig);
  seed("update_manifest", "legacy", byte(1) + legacy);
  // The signature field holds the whole signature text in base64, so the base64 lines inside it
  // are encoded twice.
  std::string manifest = "{\"version\":\"0.6.7\",\"notes\":\"Fixes\\nmore\",\"pub_date\":"
                         "\"2026-12-01T10:00:00Z\",\"url\":\"https://updates.example/p.tar.gz\","
                         "\"signature\":\"" + crypto::base64_encode(sig) + "\"}";
  seed("update_manifest", "manifest", byte(0) + manifest);
  seed("update_manifest", "loopback", byte(0x10) + "{\"version\":\"1.0.0-rc.1+b5\",\"url\":"
                                           "\"http://127.0.0.1:8080/p\",\"signature\":\"" +
                                           crypto::base64_encode(legacy) + "\"}");
  // The two versions differ only in their last pre-release part, one a number and one a word.
  seed("update_manifest", "versions", byte(2) + "1.0.0-alpha.1\n1.0.0-alpha.beta");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  // Must come before the calls below, since seed() builds every path from it.
  root = argv[1];
  record_seeds();
  csv_seeds();
  text_seeds();
  pdf_seeds();
  command_seeds();
  server_seeds();
  shell_seeds();
  update_seeds();
  return 0;
}
