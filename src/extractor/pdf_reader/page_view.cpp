// The PDF editor's page views: each call runs one step in an engine process (engine_process.h),
// bounded in time and memory, which loads PDFium, opens the file, answers, and releases
// document and library again. A page far larger than a screen is rendered with fewer pixels
// (kMaxPagePixels) rather than refused or rendered whole. Bitmaps come out of PDFium as R, G,
// B, A (reverse byte order), which is what the PNG holds, so no channel swap follows.
#include "extractor/pdf_reader/engine_process.h"
#include "extractor/pdf_reader/pdf_reader.h"
#include "util/file.h"

namespace sealbook::pdf_reader {

namespace {

// The step's answer, or the view's failure text. A FIFO must not hold its view's engine and
// the later views of its name for good, neither one the name shows nor one put in its place
// before PDFium reads it.
std::variant<StepAnswer, std::string> view(std::string_view path, StepRequest request) {
  const file::InputFile input = file::InputFile::open(std::string(path));
  if (input.kind() == file::InputFile::Kind::Special) return file::not_regular_text(path);
  request.search = pdfium_search();
  const StepKind kind = request.kind;
  EngineSession engines(EngineLane::View);
  StepAnswer answer = engines.run(std::move(request), input, engine_bounds().page_view);
  if (answer.kind == StepAnswer::Kind::Value) return answer;
  if (!answer.cut_short) return std::move(answer.text);
  const char* what = kind == StepKind::RenderPage ? "Failed to render page: "
                                                          : "Failed to load PDF: ";
  return what + answer.text;
}

template <typename T, typename Take>
Outcome<T> view_outcome(std::string_view path, StepRequest request, Take take) {
  auto got = view(path, std::move(request));
  if (auto* why = std::get_if<std::string>(&got)) return Outcome<T>::failure(std::move(*why));
  return Outcome<T>::success(take(std::get<StepAnswer>(got)));
}

}  // namespace

Outcome<uint16_t> get_pdf_page_count(std::string_view path) {
  return view_outcome<uint16_t>(path, StepRequest{StepKind::PageCount},
                                [](StepAnswer& a) { return static_cast<uint16_t>(a.count); });
}

Outcome<PageSize> get_pdf_page_size(std::string_view path, uint32_t page_number) {
  StepRequest request{StepKind::PageSize};
  request.page = page_number;
  return view_outcome<PageSize>(path, std::move(request),
                                [](StepAnswer& a) { return PageSize{a.width, a.height}; });
}

Outcome<std::string> render_pdf_page(std::string_view path, uint32_t page_number, float scale) {
  StepRequest request{StepKind::RenderPage};
  request.page = page_number;
  request.scale = scale;
  return view_outcome<std::string>(path, std::move(request),
                                   [](StepAnswer& a) { return std::move(a.text); });
}

}  // namespace sealbook::pdf_reader
