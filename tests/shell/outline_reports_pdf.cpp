// outline_reports_pdf <path> <pages>: writes a PDF of <pages> report pages drawn as outlines, so
// that importing it runs page OCR on every page (a long import). Exit status 0 written, 1 not.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/report_pdf.h"

int main(int argc, char** argv) {
  int pages = argc == 3 ? std::atoi(argv[2]) : 0;
  if (pages <= 0) {
    std::fputs("usage: outline_reports_pdf <path> <pages>\n", stderr);
    return 1;
  }
  std::vector<sealbook::fixtures::FixturePage> list(static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) {
    list[static_cast<size_t>(i)].record = sealbook::fixtures::cast_record(i);
    list[static_cast<size_t>(i)].render = sealbook::fixtures::ReportRender::Outlines;
  }
  std::string error;
  if (!sealbook::fixtures::write_pdf(argv[1], list, &error)) {
    std::fprintf(stderr, "outline_reports_pdf: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
