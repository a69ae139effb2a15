// Import of 200 generated text-layer report PDFs through process_pdf_batch, against running
// pdftotext over the same files (one process per file), in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "../../tests/app/fake_app.h"
#include "app/command_table.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;

// Gives each report its own number and surname, so that none repeats another: file 0 has 20000 and
// SURNAME0, file 199 has 20199 and SURNAME199.
std::vector<std::string> make_reports(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    FitTestRecord r = fixtures::sample_record();
    r.id_number = std::to_string(20000 + i);
    r.last_name = "SURNAME" + std::to_string(i);
    const std::string path = (folder / ("r" + std::to_string(i) + ".pdf")).string();
    if (!fixtures::write_report_pdf(path, r)) std::abort();
    paths.push_back(path);
  }
  return paths;
}

void BM_ProcessPdfBatch200(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new store for each iteration, so that the second does not find the first one's reports
    // already stored.
    fixtures::TempStore store;
    auto paths = make_reports(store.root() / "reports");
    test_support::FakeApp app;
    Payload payload = Json{{"paths", paths}};
    CommandArgs args("process_pdf_batch", payload);
    state.ResumeTiming();
    Answer answer = (*command_table().find(CommandId::process_pdf_batch))(args, app);
    // The order matters: the JSON is read only from an answer that is ok, and index 199 only once
    // the size is known to be 200.
    if (!answer.ok() || answer.json().size() != kFiles || answer.json()[kFiles - 1]["success"] != true) {
      state.SkipWithError("batch did not store every report");
    }
  }
}
BENCHMARK(BM_ProcessPdfBatch200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Pdftotext200(benchmark::State& state) {
  fixtures::TempStore store;
  // Made once for all iterations, since pdftotext only reads them.
  auto paths = make_reports(store.root() / "reports");
  for (auto _ : state) {
    for (const auto& p : paths) {
      // Waits for each process before starting the next, so the files go one after another. The
      // time includes the shell that std::system starts, and the quotes keep a path with spaces in
      // one piece.
      if (std::system(("pdftotext -q '" + p + "' /dev/null").c_str()) != 0) state.SkipWithError("pdftotext failed");
    }
  }
}
BENCHMARK(BM_Pdftotext200)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
