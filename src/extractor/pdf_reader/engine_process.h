// Where the engine steps run. The PDF engines and the OCR engine are third-party parsers that
// meet files nobody vetted, and a thread inside one cannot be stopped. So every step runs in an
// engine process (the program `sealbook-engine` beside the executable) that can be killed:
// - a step past its time bound ends with its process;
// - the process has an address-space bound, so an engine that wants too much fails inside it;
// - a crash ends that process only.
// The step then answers a failure with `cut_short` set, and the caller goes on as after any
// failed engine. A process serves one step at a time and stays alive between steps and files
// (an ordinary report pays no start); a new one is started after a kill or a crash. Page views
// draw on processes of their own, so that a view never waits for a chain's OCR. The lines a
// step writes reach this process's standard error. An engine process ends as soon as this
// process is gone. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine_steps.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

struct EngineBounds {
  std::chrono::milliseconds text_step{60'000};  // poppler, MuPDF, one PDFium pass
  std::chrono::milliseconds ocr_page{180'000};  // one page rendered and recognised
  std::chrono::milliseconds page_view{30'000};  // a page count, size or render
  uint64_t address_space = uint64_t{2} << 30;   // of one engine process
};

// The bounds in force: the defaults above, or the test's.
EngineBounds engine_bounds();
void set_engine_bounds_for_testing(const EngineBounds& bounds);

// The engine program: "<executable's folder>/sealbook-engine" unless set. Executables that
// do not sit beside it (tests, benchmarks) name it at start. Processes kept idle end: every
// later session runs in the program named.
void set_engine_program(std::string path);
// The engine program in use: the one set, else the one beside the executable.
std::string engine_program_path();

// The failure of a step whose engine answered in a wire of another build: it names the
// engine's version (pdf_reader.h, engine_version) and this program's, and what to do.
std::string other_build_text();

// Steps run in this process, unbounded, from now on (fuzz targets and tests that look inside
// the engines); `false` goes back to engine processes.
void set_engines_in_process_for_testing(bool in_process);

class EngineChild;

// The processes a session draws on: a file's chain holds one for the whole file, up to four
// chains at once (an import, the start-up scan, Scan Now, the watcher); page views, which are
// short, have a lane of their own beside them.
enum class EngineLane : uint8_t { Chain, View };

// One user's run of steps: the steps of one file's chain, or one page view. Holds one engine
// process from its first step to its end, so a document stays open between steps; gives the
// process back when dropped.
class EngineSession {
 public:
  explicit EngineSession(EngineLane lane = EngineLane::Chain);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // The step's answer. `time` bounds it; a file that is not regular never reaches an engine.
  StepAnswer run(StepRequest request, const file::InputFile& input,
                 std::chrono::milliseconds time);
  // Whether any step of this session was cut short.
  bool cut_short() const { return cut_short_; }
  // The key under which this session's PDFium steps share one document.
  uint64_t document() const { return document_; }

 private:
  std::unique_ptr<EngineChild> child_;
  EngineLane lane_;
  uint64_t document_;
  bool opened_document_ = false;
  bool cut_short_ = false;
};

}  // namespace sealbook::pdf_reader
