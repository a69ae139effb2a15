// report_pdf.cpp lays out the fit-test report with a tiny flow layout (paragraphs, weighted
// tables without borders, gaps counted in default lines) drawn on cairo's PDF surface.
// Vertical metrics come from the faces: one line is (ascender - descender + line gap) / em.

#include "exporter/report_pdf.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unicode/uchar.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <memory>
#include <set>
#include <mutex>
#include <variant>
#include <vector>

#include "util/replacing_file.h"
#include "util/text.h"

extern "C" {
extern const unsigned char sealbook_font_regular[], sealbook_font_regular_end[];
extern const unsigned char sealbook_font_bold[], sealbook_font_bold_end[];
extern const unsigned char sealbook_font_italic[], sealbook_font_italic_end[];
extern const unsigned char sealbook_font_bold_italic[], sealbook_font_bold_italic_end[];
}

namespace sealbook {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPageWidth = 210 * kPointsPerMm;
constexpr double kPageHeight = 297 * kPointsPerMm;
constexpr double kMargin = 20 * kPointsPerMm;
constexpr double kTextWidth = kPageWidth - 2 * kMargin;
constexpr double kTextBottom = kPageHeight - kMargin;

// FreeType faces are made and dropped under one lock: an FT_Library is not thread-safe.
std::mutex& freetype_mutex() {
  static std::mutex m;
  return m;
}

FT_Library freetype_library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    FT_Init_FreeType(&lib);
    return lib;
  }();
  return library;
}

// Owns the bytes and the FT_Face behind a cairo font face; cairo drops it when it lets go of
// the face (it may cache faces past our own reference).
struct FaceOwner {
  std::vector<unsigned char> bytes;
  FT_Face face = nullptr;
  static void destroy(void* p) {
    auto* owner = static_cast<FaceOwner*>(p);
    {
      std::lock_guard lock(freetype_mutex());
      if (owner->face) FT_Done_Face(owner->face);
    }
    delete owner;
  }
};

const cairo_user_data_key_t kFaceOwnerKey{};

struct FontFaceRef {
  cairo_font_face_t* face = nullptr;
  double ascender = 0, line_height = 0;  // per point of size
  FontFaceRef() = default;
  FontFaceRef(const FontFaceRef&) = delete;
  FontFaceRef& operator=(const FontFaceRef&) = delete;
  FontFaceRef(FontFaceRef&& o) noexcept { *this = std::move(o); }
  FontFaceRef& operator=(FontFaceRef&& o) noexcept {
    std::swap(face, o.face);
    ascender = o.ascender;
    line_height = o.line_height;
    return *this;
  }
  ~FontFaceRef() {
    if (face) cairo_font_face_destroy(face);
  }
};

struct ReportFonts {
  FontFaceRef regular, bold, italic, bold_italic;
};

std::variant<FontFaceRef, std::string> load_face(const unsigned char* begin, const unsigned char* end) {
  FT_Library lib = freetype_library();
  if (!lib) return std::string("FreeType could not be initialised");
  auto owner = std::make_unique<FaceOwner>();
  owner->bytes.assign(begin, end);  // a fresh copy for each document
  {
    std::lock_guard lock(freetype_mutex());
    FT_Error err = FT_New_Memory_Face(lib, owner->bytes.data(), static_cast<FT_Long>(owner->bytes.size()), 0,
                                      &owner->face);
    if (err != 0) {
      owner->face = nullptr;
      return "FreeType error " + std::to_string(err);
    }
  }
  FontFaceRef ref;
  const FT_Face ft = owner->face;
  const double em = ft->units_per_EM ? ft->units_per_EM : 2048;
  // The hhea metrics, as a layout that reads the face's tables would use.
  ref.ascender = ft->ascender / em;
  ref.line_height = (ft->ascender - ft->descender + (ft->height - (ft->ascender - ft->descender))) / em;
  ref.face = cairo_ft_font_face_create_for_ft_face(ft, 0);
  if (cairo_font_face_set_user_data(ref.face, &kFaceOwnerKey, owner.get(), &FaceOwner::destroy) !=
      CAIRO_STATUS_SUCCESS) {
    return std::string("cairo could not hold the face");
  }
  owner.release();  // cairo owns it now
  return ref;
}

std::variant<ReportFonts, std::string> load_report_fonts() {
  struct Source { const unsigned char *begin, *end; const char* name; FontFaceRef ReportFonts::*slot; };
  const Source sources[] = {
      {sealbook_font_regular, sealbook_font_regular_end, "regular", &ReportFonts::regular},
      {sealbook_font_bold, sealbook_font_bold_end, "bold", &ReportFonts::bold},
      {sealbook_font_italic, sealbook_font_italic_end, "italic", &ReportFonts::italic},
      {sealbook_font_bold_italic, sealbook_font_bold_italic_end, "bold italic", &ReportFonts::bold_italic},
  };
  ReportFonts fonts;
  for (const auto& s : sources) {
    auto face = load_face(s.begin, s.end);
    if (auto* error = std::get_if<std::string>(&face)) {
      return "Failed to load " + std::string(s.name) + " font: " + *error;
    }
    fonts.*s.slot = std::move(std::get<FontFaceRef>(face));
  }
  return fonts;
}

enum class Align { Left, Center, Right };

struct Style {
  const FontFaceRef* face;
  double size;
};

struct Cell {
  std::string text;
  Style style;
  Align align = Align::Left;
};

class Layout {
 public:
  Layout(cairo_t* cr, const ReportFonts& fonts) : cr_(cr), fonts_(fonts) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    cairo_set_source_rgb(cr_, 0, 0, 0);
  }

  Style title() const { return {&fonts_.bold, 12}; }
  Style label() const { return {&fonts_.bold, 10}; }
  Style value() const { return {&fonts_.regular, 10}; }
  Style plain() const { return {&fonts_.regular, 12}; }

  void gap(double lines) { advance(lines * plain().face->line_height * plain().size); }

  void paragraph(const Cell& cell) { row({1}, {cell}); }

  // One table row: each cell wraps inside its column; the row is as tall as its tallest cell.
  void row(const std::vector<double>& weights, const std::vector<Cell>& cells) {
    double total = 0;
    for (double w : weights) total += w;
    std::vector<std::vector<std::string>> lines(cells.size());
    double height = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      const double width = kTextWidth * weights[i] / total;
      lines[i] = wrap(cells[i], width);
      height = std::max(height, line_height(cells[i].style) * static_cast<double>(lines[i].size()));
    }
    if (y_ + height > kTextBottom && y_ > kMargin) new_page();
    double x = kMargin;
    for (size_t i = 0; i < cells.size(); ++i) {
      const double width = kTextWidth * weights[i] / total;
      const Style& s = cells[i].style;
      double line_top = y_;
      for (const auto& line : lines[i]) {
        if (line_top + line_height(s) > kTextBottom) break;  // taller than a page: the rest is cut
        select(s);
        double lx = x;
        if (cells[i].align != Align::Left) {
          const double w = measure(line);
          lx = cells[i].align == Align::Right ? x + width - w : x + (width - w) / 2;
        }
        cairo_move_to(cr_, lx, line_top + s.face->ascender * s.size);
        cairo_show_text(cr_, line.c_str());
        line_top += line_height(s);
      }
      x += width;
    }
    y_ += height;
  }

 private:
  static double line_height(const Style& s) { return s.face->line_height * s.size; }

  void select(const Style& s) {
    cairo_set_font_face(cr_, s.face->face);
    cairo_set_font_size(cr_, s.size);
  }

  double measure(const std::string& s) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr_, s.c_str(), &ext);
    return ext.x_advance;
  }

  // Breaks at spaces; a run of spaces prints unchanged; a word wider than the column stays whole.
  std::vector<std::string> wrap(const Cell& cell, double width) {
    select(cell.style);
    std::vector<std::string> out;
    std::string line;
    size_t pos = 0;
    const std::string& t = cell.text;
    bool first_word = true;
    while (true) {
      size_t space = t.find(' ', pos);
      std::string word = t.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
      std::string candidate = first_word ? word : line + " " + word;
      if (!first_word && !line.empty() && measure(candidate) > width) {
        out.push_back(line);
        line = word;
      } else {
        line = std::move(candidate);
      }
      first_word = false;
      if (space == std::string::npos) break;
      pos = space + 1;
    }
    out.push_back(line);
    return out;
  }

  void advance(double dy) {
    y_ += dy;
    if (y_ > kTextBottom) new_page();
  }

  void new_page() {
    cairo_show_page(cr_);
    y_ = kMargin;
  }

  cairo_t* cr_;
  const ReportFonts& fonts_;
  double y_ = kMargin;
};

struct SurfaceRef {
  cairo_surface_t* surface;
  ~SurfaceRef() { cairo_surface_destroy(surface); }
};
struct ContextRef {
  cairo_t* cr;
  ~ContextRef() { cairo_destroy(cr); }
};

// Cairo refuses a whole string that holds a Unicode noncharacter (U+FFFE, U+FFFF, U+FDD0 to
// U+FDEF and the last two code points of every plane), although it is valid UTF-8; such a
// character is drawn as U+FFFD, as are bytes that are not UTF-8.
std::string drawable_text(std::string_view in) {
  return text::to_utf8_replacing(in, &text::is_noncharacter);
}

// Cairo's stream callback: the PDF goes through our own file so that every failed write, and
// the flush, is seen (cairo's own file output ignores the errors of fflush and fclose).
cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
  auto* file = static_cast<file::ReplacingFile*>(closure);
  const bool written = file->write({reinterpret_cast<const char*>(data), length});
  return written ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void build_page(Layout& page, const FitTestRecord& r) {
  auto text = [](const std::string& s) { return drawable_text(s); };
  const Style label = page.label(), value = page.value(), plain = page.plain();
  const std::vector<double> halves = {1, 1}, fields = {2, 3, 2, 3}, exercise = {3, 2, 2, 1},
                            signature = {3, 5, 1, 3};
  auto label_row = [&](const char* l1, const std::string& v1, const char* l2, const std::string& v2) {
    page.row(fields, {{l1, label}, {text(v1), value}, {l2, label}, {text(v2), value}});
  };
  auto blank_right = [&](const char* l1, const std::string& v1) { label_row(l1, v1, "", ""); };

  page.row(halves, {{text(r.test_date), value}, {"LAST NAME    " + text(r.last_name), value, Align::Right}});
  page.row(halves, {{"", plain}, {"FIRST NAME   " + text(r.first_name), value, Align::Right}});
  page.gap(1);
  page.paragraph({"FIT TEST REPORT", page.title(), Align::Center});
  page.gap(1);

  label_row("ID NUMBER", r.id_number, "GLASSES", r.glasses);
  label_row("LAST NAME", r.last_name, "HEAD WEAR", r.head_wear);
  label_row("FIRST NAME", r.first_name, "FILTER", r.filter);
  label_row("COMPANY", r.company, "MASK", r.mask);
  blank_right("LOCATION", r.location);
  blank_right("NOTE", r.note);
  page.gap(1.5);

  label_row("TEST DATE", r.test_date, "PORTACOUNT S/N", r.portacount_sn);
  label_row("TEST TIME", r.test_time, "N95-COMPANION", r.n95_companion);
  blank_right("DUE DATE", r.due_date);
  page.gap(1.5);

  label_row("RESPIRATOR", r.respirator, "PROTOCOL", r.protocol);
  label_row("MANUFACTURER", r.manufacturer, "PASS LEVEL", r.pass_level);
  blank_right("MODEL", r.model);
  label_row("MASK STYLE", r.mask_style, "APPROVAL", r.approval);
  label_row("MASK SIZE", r.mask_size, "EFFICIENCY <99%", r.efficiency_99_percent);
  page.gap(1.5);

  page.row(exercise, {{"EXERCISE", label}, {"DURATION (sec)", label}, {"FIT FACTOR", label}, {"PASS", label}});
  for (const ExerciseFields& e : kRecordExercises) {
    page.row(exercise, {{std::string(e.report_label), value}, {text(r.*e.duration), value},
                        {text(r.*e.fit_factor), value}, {text(r.*e.pass), value}});
  }
  page.gap(2);
  page.row(exercise, {{"OVERALL FIT FACTOR", label}, {"", plain}, {text(r.overall_fit_factor), value},
                      {text(r.overall_pass), value}});
  page.gap(3);

  const std::string underline(28, '_');
  page.row(signature, {{"FITTEST OPERATOR", label}, {underline, value}, {"DATE", label}, {underline, value}});
  page.row(signature, {{"", plain}, {text(r.fit_test_operator), value}, {"", plain}, {"", plain}});
  page.gap(1.5);
  page.row(signature, {{"NAME", label}, {underline, value}, {"DATE", label}, {underline, value}});
  page.row(signature, {{"", plain}, {text(r.first_name) + " " + text(r.last_name), value}, {"", plain}, {"", plain}});
}

// `sync_replaced`: whether a file that is replaced must reach the disk before the rename.
std::optional<std::string> write_report_file(const FitTestRecord& record, const std::string& path,
                                             bool sync_replaced) {
  auto loaded = load_report_fonts();
  if (auto* error = std::get_if<std::string>(&loaded)) return *error;
  const ReportFonts& fonts = std::get<ReportFonts>(loaded);

  // Written beside `path` and renamed over it when complete: a failure leaves the old file.
  file::ReplacingFile file(path, sync_replaced);
  if (!file.is_open()) return "Failed to save PDF: Could not create file " + path;
  // A failed write is better told by the system's reason ("No space left on device") than by
  // cairo's "error while writing to output stream".
  auto fail = [&](cairo_status_t status) {
    std::string why = file.error() != 0 ? std::strerror(file.error()) : cairo_status_to_string(status);
    return "Failed to save PDF: " + why;
  };
  {
    SurfaceRef surface{
        cairo_pdf_surface_create_for_stream(&write_to_file, &file, kPageWidth, kPageHeight)};
    if (cairo_surface_status(surface.surface) != CAIRO_STATUS_SUCCESS) {
      return fail(cairo_surface_status(surface.surface));
    }
    cairo_pdf_surface_set_metadata(surface.surface, CAIRO_PDF_METADATA_TITLE, "Fit Test Report");
    {
      ContextRef cr{cairo_create(surface.surface)};
      Layout page(cr.cr, fonts);
      build_page(page, record);
      cairo_show_page(cr.cr);
      if (cairo_status(cr.cr) != CAIRO_STATUS_SUCCESS) return fail(cairo_status(cr.cr));
    }
    cairo_surface_finish(surface.surface);
    if (cairo_surface_status(surface.surface) != CAIRO_STATUS_SUCCESS) {
      return fail(cairo_surface_status(surface.surface));
    }
  }
  if (int error = file.commit()) return std::string("Failed to save PDF: ") + std::strerror(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_report_pdf(const FitTestRecord& record, const std::string& path) {
  return write_report_file(record, path, true);
}

std::string sanitize_file_component(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    size_t start = pos;
    char32_t cp = text::decode_utf8(in, pos);
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    const bool keep = cp == U'-' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) ||
                      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (keep && !(cp == 0xFFFD && in.substr(start, pos - start) != "\xEF\xBF\xBD")) {
      out.append(in.substr(start, pos - start));
    } else {
      out += '_';
    }
  }
  return out;
}

}  // namespace sealbook

namespace sealbook {

BatchExport write_report_pdfs(RecordFeed& records, const std::string& directory) {
  BatchExport result;
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    result.error = "Directory does not exist: " + directory;
    return result;
  }
  std::set<std::string> used;
  for (;;) {
    auto next = records.next();
    if (!next.ok()) {
      result.error = next.error();
      return result;
    }
    if (*next == nullptr) break;
    const FitTestRecord& record = **next;
    const std::string stem = sanitize_file_component(record.last_name) + "_" +
                             sanitize_file_component(record.first_name) + "_" +
                             sanitize_file_component(record.test_date);
    std::string name = stem + ".pdf";
    for (int n = 2; used.count(name) > 0; ++n) name = stem + "_" + std::to_string(n) + ".pdf";
    used.insert(name);
    const std::string path = (std::filesystem::path(directory) / name).string();
    // Each report is made again by exporting again: a batch of thousands does not wait on the
    // disk for each one.
    if (auto error = write_report_file(record, path, false)) {
      result.error = std::move(error);
      return result;
    }
    ++result.written;
  }
  return result;
}

}  // namespace sealbook
