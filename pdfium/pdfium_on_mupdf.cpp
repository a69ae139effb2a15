// libpdfium.so: the PDFium C functions the program binds, done with MuPDF. MuPDF is linked in
// statically and none of its symbols leave this library, so it cannot meet the program's own.
// (1) One fz_context per library initialisation; callers use one instance from one thread at a
//     time, as with PDFium, but the context has locks so a stray second thread cannot corrupt it.
// (2) No MuPDF error crosses the C boundary: every entry point catches and answers PDFium's
//     failure value (NULL, 0, nothing) and, for documents, a PDFium error code.
// (3) MuPDF's warnings and errors are never printed.
// (4) Every MuPDF allocation counts against one budget (mupdf_budget.h): a page whose images
//     would need more fails its drawing cleanly (MuPDF first empties its store, then gives up)
//     instead of taking the engine's whole memory; FPDF_TakeMemoryShortfall tells the caller.
//     An indexed image, which MuPDF decodes whole whatever size it is drawn at, is the usual
//     case; a JPEG 2000 image, whose decoder's memory is reserved from the same budget and
//     which is decoded at the resolution the drawing needs (openjpeg_budget.h), another. The caller's bitmaps are allocated outside MuPDF, so this is its working memory.
//     Each drawing starts with the store emptied, so a page's budget is its own: a page that
//     draws alone draws after any other page of its document.
#define SEALBOOK_FPDF_EXPORTS 1
#include "mupdf_budget.h"
#include "openjpeg_budget.h"
#include "sealbook_fpdf.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

std::mutex g_library_mutex;  // guards g_ctx, g_init_count
fz_context* g_ctx = nullptr;
int g_init_count = 0;
std::mutex g_fz_locks[FZ_LOCK_MAX];
thread_local unsigned long t_last_error = FPDF_ERR_SUCCESS;

void lock_fz(void*, int lock) {
  g_fz_locks[lock].lock();
}
void unlock_fz(void*, int lock) {
  g_fz_locks[lock].unlock();
}
void quiet(void*, const char*) {}

// Cached fonts and images, within the budget of (4).
constexpr size_t kStoreSize = size_t{64} << 20;

struct Document;

struct Page {
  Document* doc;
  pdf_page* page;
  fz_rect bounds;      // rotated crop box in MuPDF's top-down space
  fz_matrix page_ctm;  // PDF user space -> MuPDF space
  bool objects_loaded = false;
  std::vector<struct PageObject*> objects;
};

struct PageObject {
  int type;
  std::u32string text;  // text objects only
};

struct Document {
  pdf_document* pdf;
  fz_stream* stream;
  bool has_form_env = false;
};

struct TextPage {
  std::vector<uint32_t> codes;    // PDFium style: generated "\r\n" between lines
  std::vector<fz_point> centres;  // in PDF user space; generated characters get NaN
};

struct Bitmap {
  int width, height, format, stride;
  unsigned char* buffer;
  bool owns_buffer;
};

struct FormEnv {
  Document* doc;
};

int bytes_per_pixel(int format) {
  switch (format) {
    case FPDFBitmap_Gray: return 1;
    case FPDFBitmap_BGR: return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA: return 4;
    default: return 0;
  }
}

// --- the caller's reader as a MuPDF stream ---

struct ReaderState {
  FPDF_FILEACCESS access;
  unsigned char buffer[8192];
};

int reader_next(fz_context* ctx, fz_stream* stm, size_t) {
  auto* st = static_cast<ReaderState*>(stm->state);
  if (stm->pos < 0 || static_cast<uint64_t>(stm->pos) >= st->access.m_FileLen) return EOF;
  unsigned long left = st->access.m_FileLen - static_cast<unsigned long>(stm->pos);
  unsigned long n = left < sizeof st->buffer ? left : sizeof st->buffer;
  if (!st->access.m_GetBlock(st->access.m_Param, static_cast<unsigned long>(stm->pos), st->buffer,
                             n))
    fz_throw(ctx, FZ_ERROR_GENERIC, "read error");
  stm->rp = st->buffer;
  stm->wp = st->buffer + n;
  stm->pos += static_cast<int64_t>(n);
  return *stm->rp++;
}

void reader_seek(fz_context*, fz_stream* stm, int64_t offset, int whence) {
  auto* st = static_cast<ReaderState*>(stm->state);
  int64_t len = static_cast<int64_t>(st->access.m_FileLen);
  int64_t target = whence == SEEK_END   ? len + offset
                   : whence == SEEK_CUR ? stm->pos - (stm->wp - stm->rp) + offset
                                        : offset;
  if (target < 0) target = 0;
  if (target > len) target = len;
  stm->pos = target;
  stm->rp = stm->wp = st->buffer;
}

void reader_drop(fz_context*, void* state) {
  delete static_cast<ReaderState*>(state);
}

// --- page objects, collected by a device that only records what it is shown ---

struct ObjectDevice {
  fz_device super;
  std::vector<PageObject*>* out;
};

void add_object(fz_device* dev, int type, const fz_text* text) {
  auto* od = reinterpret_cast<ObjectDevice*>(dev);
  auto* obj = new (std::nothrow) PageObject{type, {}};
  if (obj == nullptr) return;
  if (text != nullptr) {
    for (const fz_text_span* span = text->head; span; span = span->next)
      for (int i = 0; i < span->len; ++i)
        if (span->items[i].ucs >= 0) obj->text.push_back(static_cast<char32_t>(span->items[i].ucs));
  }
  od->out->push_back(obj);
}

void dev_fill_text(fz_context*, fz_device* d, const fz_text* t, fz_matrix, fz_colorspace*,
                   const float*, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_TEXT, t);
}
void dev_stroke_text(fz_context*, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix,
                     fz_colorspace*, const float*, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_TEXT, t);
}
void dev_clip_text(fz_context*, fz_device* d, const fz_text* t, fz_matrix, fz_rect) {
  add_object(d, FPDF_PAGEOBJ_TEXT, t);
}
void dev_clip_stroke_text(fz_context*, fz_device* d, const fz_text* t, const fz_stroke_state*,
                          fz_matrix, fz_rect) {
  add_object(d, FPDF_PAGEOBJ_TEXT, t);
}
void dev_ignore_text(fz_context*, fz_device* d, const fz_text* t, fz_matrix) {
  add_object(d, FPDF_PAGEOBJ_TEXT, t);
}
void dev_fill_path(fz_context*, fz_device* d, const fz_path*, int, fz_matrix, fz_colorspace*,
                   const float*, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_PATH, nullptr);
}
void dev_stroke_path(fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*, fz_matrix,
                     fz_colorspace*, const float*, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_PATH, nullptr);
}
void dev_fill_shade(fz_context*, fz_device* d, fz_shade*, fz_matrix, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_SHADING, nullptr);
}
void dev_fill_image(fz_context*, fz_device* d, fz_image*, fz_matrix, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_IMAGE, nullptr);
}
void dev_fill_image_mask(fz_context*, fz_device* d, fz_image*, fz_matrix, fz_colorspace*,
                         const float*, float, fz_color_params) {
  add_object(d, FPDF_PAGEOBJ_IMAGE, nullptr);
}

void load_objects(Page* p) {
  if (p->objects_loaded) return;
  p->objects_loaded = true;
  const openjpeg_budget::DrawnSize nothing_drawn(0, 0);
  fz_context* ctx = g_ctx;
  fz_device* dev = nullptr;
  fz_var(dev);
  fz_try(ctx) {
    dev = fz_new_device_of_size(ctx, sizeof(ObjectDevice));
    auto* od = reinterpret_cast<ObjectDevice*>(dev);
    od->out = &p->objects;
    dev->fill_text = dev_fill_text;
    dev->stroke_text = dev_stroke_text;
    dev->clip_text = dev_clip_text;
    dev->clip_stroke_text = dev_clip_stroke_text;
    dev->ignore_text = dev_ignore_text;
    dev->fill_path = dev_fill_path;
    dev->stroke_path = dev_stroke_path;
    dev->fill_shade = dev_fill_shade;
    dev->fill_image = dev_fill_image;
    dev->fill_image_mask = dev_fill_image_mask;
    pdf_run_page_contents(ctx, p->page, dev, fz_identity, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
  }
  fz_catch(ctx) {}  // a broken content stream keeps the objects seen before the break
}

void append_utf16(std::vector<unsigned short>& out, uint32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<unsigned short>(cp));
  }
}

// --- a large indexed image, expanded at the size it is drawn ---

// MuPDF expands an indexed image into its base colour space whole, at full size, and only then
// scales it: an A3 600-dpi palette scan takes 70 MB of indices and 210 MB of RGB, beyond the
// budget of (4) whatever size the page is drawn at. Such an image is read here row by row and
// averaged straight into a pixmap of the size it is drawn at (never above its own), which the
// draw device then draws in its place. One whose indices alone pass the budget is left to
// MuPDF, which refuses it at once.
using FillImage = void (*)(fz_context*, fz_device*, fz_image*, fz_matrix, float, fz_color_params);
std::atomic<FillImage> g_draw_fill_image{nullptr};  // the draw device's own

// Smaller expansions go MuPDF's way.
constexpr size_t kLargeExpansion = size_t{16} << 20;

bool is_large_indexed(fz_context* ctx, fz_image* image) {
  if (image->colorspace == nullptr || !fz_colorspace_is_indexed(ctx, image->colorspace)) return false;
  if (image->use_colorkey || image->imagemask) return false;
  if (image->bpc != 1 && image->bpc != 2 && image->bpc != 4 && image->bpc != 8) return false;
  // An index's decode is [0 2^bpc-1] unless the file inverts it: that case goes MuPDF's way.
  if (image->use_decode && (image->decode[0] != 0 || image->decode[1] != float((1 << image->bpc) - 1)))
    return false;
  fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
  if (buffer == nullptr) return false;
  const int type = buffer->params.type;
  if (type != FZ_IMAGE_FLATE && type != FZ_IMAGE_LZW && type != FZ_IMAGE_RLD && type != FZ_IMAGE_RAW)
    return false;
  const fz_colorspace* cs = image->colorspace;
  const size_t n = static_cast<size_t>(fz_colorspace_n(ctx, cs->u.indexed.base));
  const size_t pixels = size_t(image->w) * size_t(image->h);
  // Indices that alone pass the budget are a decompression bomb, refused as before.
  return pixels * n > kLargeExpansion && pixels / 8 * image->bpc <= mupdf_budget::kBudget;
}

// The image's colours in an out_w x out_h pixmap of its base colour space, each pixel the mean
// of the image pixels it covers.
fz_pixmap* expand_indexed(fz_context* ctx, fz_image* image, int out_w, int out_h) {
  const fz_colorspace* cs = image->colorspace;
  fz_colorspace* base = cs->u.indexed.base;
  const int high = cs->u.indexed.high;
  const unsigned char* lookup = cs->u.indexed.lookup;
  const int n = fz_colorspace_n(ctx, base);
  const int w = image->w, h = image->h, bpc = image->bpc;
  const size_t stride = (size_t(w) * size_t(bpc) + 7) / 8;
  const unsigned mask = (1u << bpc) - 1;
  fz_stream* stm = nullptr;
  fz_pixmap* out = nullptr;
  std::vector<unsigned char> row(stride);
  std::vector<uint64_t> sums(size_t(out_w) * size_t(n));
  std::vector<int> column(static_cast<size_t>(w));   // image column -> pixmap column
  std::vector<uint32_t> across(static_cast<size_t>(out_w));  // image columns a pixmap column covers
  for (int x = 0; x < w; ++x) {
    column[size_t(x)] = static_cast<int>(int64_t{x} * out_w / w);
    ++across[size_t(column[size_t(x)])];
  }
  fz_var(stm);
  fz_var(out);
  fz_try(ctx) {
    int l2factor = 0;
    stm = fz_open_image_decomp_stream_from_buffer(ctx, fz_compressed_image_buffer(ctx, image),
                                                  &l2factor);
    out = fz_new_pixmap(ctx, base, out_w, out_h, nullptr, 0);
    int band = 0;     // the pixmap row being summed
    uint32_t rows = 0;  // image rows in it so far
    auto flush = [&] {
      unsigned char* dst = out->samples + size_t(band) * size_t(out->stride);
      for (int ox = 0; ox < out_w; ++ox) {
        const uint64_t count = uint64_t{across[size_t(ox)]} * rows;
        for (int k = 0; k < n; ++k) {
          uint64_t& sum = sums[size_t(ox) * size_t(n) + size_t(k)];
          dst[size_t(ox) * size_t(n) + size_t(k)] =
              count == 0 ? 0 : static_cast<unsigned char>((sum + count / 2) / count);
          sum = 0;
        }
      }
    };
    for (int y = 0; y < h; ++y) {
      const size_t got = fz_read(ctx, stm, row.data(), stride);
      if (got < stride) std::memset(row.data() + got, 0, stride - got);  // a short stream: as MuPDF
      const int oy = static_cast<int>(int64_t{y} * out_h / h);
      if (oy != band) {
        flush();
        band = oy;
        rows = 0;
      }
      for (int x = 0; x < w; ++x) {
        const size_t bit = size_t(x) * size_t(bpc);
        unsigned index = (row[bit / 8] >> (8 - bpc - bit % 8)) & mask;
        if (index > static_cast<unsigned>(high)) index = static_cast<unsigned>(high);
        const unsigned char* colour = lookup + size_t(index) * size_t(n);
        uint64_t* sum = &sums[size_t(column[size_t(x)]) * size_t(n)];
        for (int k = 0; k < n; ++k) sum[k] += colour[k];
      }
      ++rows;
    }
    flush();
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, out);
    fz_rethrow(ctx);
  }
  return out;
}

int drawn_side(float dx, float dy, int own) {
  const double side = std::ceil(std::hypot(double(dx), double(dy)));
  if (!(side >= 1)) return 1;
  return side < own ? static_cast<int>(side) : own;
}

void fill_image_as_drawn(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                         float alpha, fz_color_params params) {
  const FillImage draw = g_draw_fill_image.load();
  if (!is_large_indexed(ctx, image)) {
    draw(ctx, dev, image, ctm, alpha, params);
    return;
  }
  fz_pixmap* pixels = nullptr;
  fz_image* drawn = nullptr;
  fz_var(pixels);
  fz_var(drawn);
  fz_try(ctx) {
    pixels = expand_indexed(ctx, image, drawn_side(ctm.a, ctm.b, image->w),
                            drawn_side(ctm.c, ctm.d, image->h));
    drawn = fz_new_image_from_pixmap(ctx, pixels, image->mask);
    drawn->interpolate = image->interpolate;
    draw(ctx, dev, drawn, ctm, alpha, params);
  }
  fz_always(ctx) {
    fz_drop_image(ctx, drawn);
    fz_drop_pixmap(ctx, pixels);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

// Draws the page into the bitmap's pixels; `widgets_only` draws just the form fields.
void render(Bitmap* bm, Page* p, int start_x, int start_y, int size_x, int size_y, int rotate,
            int flags, bool contents, bool annots, bool widgets) {
  if (bm == nullptr || p == nullptr || size_x <= 0 || size_y <= 0 || g_ctx == nullptr) return;
  fz_context* ctx = g_ctx;
  fz_rect b = p->bounds;
  if (b.x1 - b.x0 <= 0 || b.y1 - b.y0 <= 0) return;
  fz_matrix m = fz_translate(-b.x0, -b.y0);
  m = fz_concat(m, fz_rotate(static_cast<float>(((rotate % 4) + 4) % 4 * 90)));
  fz_rect r = fz_transform_rect(b, m);
  m = fz_concat(m, fz_translate(-r.x0, -r.y0));
  m = fz_concat(m, fz_scale(static_cast<float>(size_x) / (r.x1 - r.x0),
                            static_cast<float>(size_y) / (r.y1 - r.y0)));
  m = fz_concat(m, fz_translate(static_cast<float>(start_x), static_cast<float>(start_y)));

  // What earlier pages left in the store would count against this page: MuPDF frees it when
  // an allocation is refused, but by then the refusal has been counted as a shortfall (4). It
  // may also hold an image decoded for a text pass, at a resolution too low to draw.
  fz_empty_store(ctx);
  const openjpeg_budget::DrawnSize drawn(size_x, size_y);
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    bool reverse = (flags & FPDF_REVERSE_BYTE_ORDER) != 0;
    fz_colorspace* cs = bm->format == FPDFBitmap_Gray ? fz_device_gray(ctx)
                        : reverse                     ? fz_device_rgb(ctx)
                                                      : fz_device_bgr(ctx);
    int alpha = bm->format == FPDFBitmap_BGRA || bm->format == FPDFBitmap_BGRx ? 1 : 0;
    pix = fz_new_pixmap_with_data(ctx, cs, bm->width, bm->height, nullptr, alpha, bm->stride,
                                  bm->buffer);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    g_draw_fill_image = dev->fill_image;
    dev->fill_image = fill_image_as_drawn;
    if (contents) pdf_run_page_contents(ctx, p->page, dev, m, nullptr);
    if (annots)
      for (pdf_annot* a = pdf_first_annot(ctx, p->page); a; a = pdf_next_annot(ctx, a))
        pdf_run_annot(ctx, a, dev, m, nullptr);
    if (widgets)
      for (pdf_annot* w = pdf_first_widget(ctx, p->page); w; w = pdf_next_widget(ctx, w))
        pdf_run_annot(ctx, w, dev, m, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) {}  // whatever was drawn before the failure stays, as with a broken page in PDFium
}

}  // namespace

extern "C" {

void FPDF_InitLibrary(void) {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  if (g_init_count++ > 0) return;
  static fz_locks_context locks{nullptr, lock_fz, unlock_fz};
  g_ctx = fz_new_context(&mupdf_budget::allocator, &locks, kStoreSize);
  if (g_ctx != nullptr) {
    fz_set_error_callback(g_ctx, quiet, nullptr);
    fz_set_warning_callback(g_ctx, quiet, nullptr);
  }
}

void FPDF_DestroyLibrary(void) {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  if (g_init_count == 0 || --g_init_count > 0) return;
  fz_drop_context(g_ctx);
  g_ctx = nullptr;
}

unsigned long FPDF_TakeMemoryShortfall(void) {
  return mupdf_budget::take_refusal() ? static_cast<unsigned long>(mupdf_budget::kBudget >> 20) : 0;
}

unsigned long FPDF_GetLastError(void) {
  return t_last_error;
}

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* file_access, FPDF_BYTESTRING password) {
  t_last_error = FPDF_ERR_SUCCESS;
  if (g_ctx == nullptr) {
    t_last_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  if (file_access == nullptr || file_access->m_GetBlock == nullptr) {
    t_last_error = FPDF_ERR_FILE;
    return nullptr;
  }
  fz_context* ctx = g_ctx;
  auto* state = new (std::nothrow) ReaderState{*file_access, {}};
  if (state == nullptr) {
    t_last_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
  fz_stream* stm = nullptr;
  pdf_document* pdf = nullptr;
  unsigned long error = FPDF_ERR_SUCCESS;
  fz_var(stm);
  fz_var(pdf);
  fz_var(error);
  fz_try(ctx) {
    stm = fz_new_stream(ctx, state, reader_next, reader_drop);
    stm->seek = reader_seek;
    pdf = pdf_open_document_with_stream(ctx, stm);
    if (pdf_needs_password(ctx, pdf) &&
        !pdf_authenticate_password(ctx, pdf, password ? password : "")) {
      error = FPDF_ERR_PASSWORD;
      fz_throw(ctx, FZ_ERROR_GENERIC, "password required");
    }
    // A file whose page tree cannot be read is no usable document.
    pdf_count_pages(ctx, pdf);
  }
  fz_catch(ctx) {
    // The stream owns `state` from fz_new_stream on, also when that call fails.
    pdf_drop_document(ctx, pdf);
    fz_drop_stream(ctx, stm);
    t_last_error = error != FPDF_ERR_SUCCESS ? error : FPDF_ERR_FORMAT;
    return nullptr;
  }
  auto* doc = new (std::nothrow) Document{pdf, stm};
  if (doc == nullptr) {
    pdf_drop_document(ctx, pdf);
    fz_drop_stream(ctx, stm);
    t_last_error = FPDF_ERR_UNKNOWN;
  }
  return reinterpret_cast<FPDF_DOCUMENT>(doc);
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (doc == nullptr || g_ctx == nullptr) return;
  pdf_drop_document(g_ctx, doc->pdf);
  fz_drop_stream(g_ctx, doc->stream);
  delete doc;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (doc == nullptr || g_ctx == nullptr) return 0;
  int count = 0;
  fz_var(count);
  fz_try(g_ctx) {
    count = pdf_count_pages(g_ctx, doc->pdf);
  }
  fz_catch(g_ctx) {
    count = 0;
  }
  return count;
}

FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                FPDF_FORMFILLINFO* form_info) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (doc == nullptr || form_info == nullptr) return nullptr;
  auto* env = new (std::nothrow) FormEnv{doc};
  if (env != nullptr) doc->has_form_env = true;
  return reinterpret_cast<FPDF_FORMHANDLE>(env);
}

void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE form) {
  auto* env = reinterpret_cast<FormEnv*>(form);
  if (env == nullptr) return;
  env->doc->has_form_env = false;
  delete env;
}

int FPDF_GetFormType(FPDF_DOCUMENT document) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (doc == nullptr || g_ctx == nullptr) return FORMTYPE_NONE;
  int type = FORMTYPE_NONE;
  fz_var(type);
  fz_try(g_ctx) {
    pdf_obj* fields = pdf_dict_getp(g_ctx, pdf_trailer(g_ctx, doc->pdf), "Root/AcroForm/Fields");
    if (pdf_is_array(g_ctx, fields) && pdf_array_len(g_ctx, fields) > 0) type = FORMTYPE_ACRO_FORM;
  }
  fz_catch(g_ctx) {
    type = FORMTYPE_NONE;
  }
  return type;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  auto* doc = reinterpret_cast<Document*>(document);
  if (doc == nullptr || g_ctx == nullptr || page_index < 0) return nullptr;
  fz_context* ctx = g_ctx;
  pdf_page* page = nullptr;
  fz_rect bounds{};
  fz_matrix page_ctm = fz_identity;
  fz_var(page);
  fz_var(bounds);
  fz_var(page_ctm);
  fz_try(ctx) {
    if (page_index >= pdf_count_pages(ctx, doc->pdf))
      fz_throw(ctx, FZ_ERROR_GENERIC, "no such page");
    page = pdf_load_page(ctx, doc->pdf, page_index);
    bounds = pdf_bound_page(ctx, page);
    fz_rect mediabox;
    pdf_page_transform(ctx, page, &mediabox, &page_ctm);
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    return nullptr;
  }
  auto* p = new (std::nothrow) Page{doc, page, bounds, page_ctm, false, {}};
  if (p == nullptr) fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
  return reinterpret_cast<FPDF_PAGE>(p);
}

void FPDF_ClosePage(FPDF_PAGE page) {
  auto* p = reinterpret_cast<Page*>(page);
  if (p == nullptr) return;
  for (auto* obj : p->objects) delete obj;
  if (g_ctx != nullptr) fz_drop_page(g_ctx, reinterpret_cast<fz_page*>(p->page));
  delete p;
}

float FPDF_GetPageWidthF(FPDF_PAGE page) {
  auto* p = reinterpret_cast<Page*>(page);
  return p == nullptr ? 0.0f : p->bounds.x1 - p->bounds.x0;
}

float FPDF_GetPageHeightF(FPDF_PAGE page) {
  auto* p = reinterpret_cast<Page*>(page);
  return p == nullptr ? 0.0f : p->bounds.y1 - p->bounds.y0;
}

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) {
  auto* p = reinterpret_cast<Page*>(page);
  if (p == nullptr || g_ctx == nullptr) return nullptr;
  fz_context* ctx = g_ctx;
  auto* tp = new (std::nothrow) TextPage;
  if (tp == nullptr) return nullptr;
  fz_stext_page* stext = nullptr;
  fz_var(stext);
  bool ok = true;
  fz_var(ok);
  const openjpeg_budget::DrawnSize nothing_drawn(0, 0);
  fz_try(ctx) {
    fz_stext_options opts{};
    stext = fz_new_stext_page_from_page(ctx, reinterpret_cast<fz_page*>(p->page), &opts);
  }
  fz_catch(ctx) {
    ok = false;
  }
  if (!ok) {
    delete tp;
    return nullptr;
  }
  // Back from MuPDF's top-down page space into PDF user space for bounded queries.
  fz_matrix to_user = fz_invert_matrix(p->page_ctm);
  const fz_point generated{std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::quiet_NaN()};
  bool first_line = true;
  for (fz_stext_block* block = stext->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      if (!first_line) {
        tp->codes.push_back('\r');
        tp->centres.push_back(generated);
        tp->codes.push_back('\n');
        tp->centres.push_back(generated);
      }
      first_line = false;
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        fz_rect box = fz_rect_from_quad(ch->quad);
        fz_point centre = fz_transform_point(
            fz_make_point((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2), to_user);
        tp->codes.push_back(static_cast<uint32_t>(ch->c));
        tp->centres.push_back(centre);
      }
    }
  }
  fz_drop_stext_page(ctx, stext);
  return reinterpret_cast<FPDF_TEXTPAGE>(tp);
}

void FPDFText_ClosePage(FPDF_TEXTPAGE text_page) {
  delete reinterpret_cast<TextPage*>(text_page);
}

int FPDFText_CountChars(FPDF_TEXTPAGE text_page) {
  auto* tp = reinterpret_cast<TextPage*>(text_page);
  return tp == nullptr ? -1 : static_cast<int>(tp->codes.size());
}

unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index) {
  auto* tp = reinterpret_cast<TextPage*>(text_page);
  if (tp == nullptr || index < 0 || static_cast<size_t>(index) >= tp->codes.size()) return 0;
  return tp->codes[static_cast<size_t>(index)];
}

int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right,
                            double bottom, unsigned short* buffer, int buflen) {
  auto* tp = reinterpret_cast<TextPage*>(text_page);
  if (tp == nullptr) return 0;
  std::vector<unsigned short> units;
  bool any_inside = false;
  for (size_t i = 0; i < tp->codes.size(); ++i) {
    fz_point c = tp->centres[i];
    if (std::isnan(c.x)) {
      if (any_inside) append_utf16(units, tp->codes[i]);
      continue;
    }
    if (c.x >= left && c.x <= right && c.y >= bottom && c.y <= top) {
      append_utf16(units, tp->codes[i]);
      any_inside = true;
    }
  }
  // Line breaks generated after the last character inside do not belong to the text.
  while (!units.empty() && (units.back() == '\r' || units.back() == '\n')) units.pop_back();
  int count = static_cast<int>(units.size());
  if (buffer == nullptr || buflen <= 0) return count;
  int n = count < buflen ? count : buflen;
  std::memcpy(buffer, units.data(), static_cast<size_t>(n) * sizeof(unsigned short));
  return n;
}

int FPDFPage_CountObjects(FPDF_PAGE page) {
  auto* p = reinterpret_cast<Page*>(page);
  if (p == nullptr || g_ctx == nullptr) return -1;
  load_objects(p);
  return static_cast<int>(p->objects.size());
}

FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index) {
  auto* p = reinterpret_cast<Page*>(page);
  if (p == nullptr || g_ctx == nullptr || index < 0) return nullptr;
  load_objects(p);
  if (static_cast<size_t>(index) >= p->objects.size()) return nullptr;
  return reinterpret_cast<FPDF_PAGEOBJECT>(p->objects[static_cast<size_t>(index)]);
}

int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object) {
  auto* obj = reinterpret_cast<PageObject*>(page_object);
  return obj == nullptr ? FPDF_PAGEOBJ_UNKNOWN : obj->type;
}

unsigned long FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page,
                                  FPDF_WCHAR* buffer, unsigned long length) {
  auto* obj = reinterpret_cast<PageObject*>(text_object);
  if (obj == nullptr || text_page == nullptr || obj->type != FPDF_PAGEOBJ_TEXT) return 0;
  std::vector<unsigned short> units;
  for (char32_t cp : obj->text) append_utf16(units, cp);
  units.push_back(0);
  unsigned long bytes = static_cast<unsigned long>(units.size() * sizeof(unsigned short));
  if (buffer != nullptr && length >= bytes) std::memcpy(buffer, units.data(), bytes);
  return bytes;
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  int bpp = bytes_per_pixel(format);
  if (bpp == 0 || width <= 0 || height <= 0) return nullptr;
  int64_t min_stride = static_cast<int64_t>(width) * bpp;
  if (min_stride > std::numeric_limits<int>::max()) return nullptr;
  int64_t row = first_scan != nullptr && stride > 0 ? stride : min_stride;
  if (row < min_stride) return nullptr;
  int64_t total = row * height;
  if (total / height != row) return nullptr;
  unsigned char* data = static_cast<unsigned char*>(first_scan);
  bool owns = false;
  if (data == nullptr) {
    data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(total), 1));
    if (data == nullptr) return nullptr;
    owns = true;
  }
  auto* bm = new (std::nothrow) Bitmap{width, height, format, static_cast<int>(row), data, owns};
  if (bm == nullptr && owns) std::free(data);
  return reinterpret_cast<FPDF_BITMAP>(bm);
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                              FPDF_DWORD color) {
  auto* bm = reinterpret_cast<Bitmap*>(bitmap);
  if (bm == nullptr || width <= 0 || height <= 0) return 0;
  int x0 = left < 0 ? 0 : left, y0 = top < 0 ? 0 : top;
  int64_t x1 = static_cast<int64_t>(left) + width, y1 = static_cast<int64_t>(top) + height;
  if (x1 > bm->width) x1 = bm->width;
  if (y1 > bm->height) y1 = bm->height;
  auto a = static_cast<unsigned char>(color >> 24), r = static_cast<unsigned char>(color >> 16),
       g = static_cast<unsigned char>(color >> 8), b = static_cast<unsigned char>(color);
  int bpp = bytes_per_pixel(bm->format);
  for (int64_t y = y0; y < y1; ++y) {
    unsigned char* px = bm->buffer + y * bm->stride + static_cast<int64_t>(x0) * bpp;
    for (int64_t x = x0; x < x1; ++x, px += bpp) {
      if (bpp == 1) {
        px[0] = static_cast<unsigned char>((r * 299 + g * 587 + b * 114) / 1000);
      } else {
        px[0] = b;
        px[1] = g;
        px[2] = r;
        if (bpp == 4) px[3] = bm->format == FPDFBitmap_BGRA ? a : 0xFF;
      }
    }
  }
  return 1;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                           int size_y, int rotate, int flags) {
  auto* p = reinterpret_cast<Page*>(page);
  bool annots = (flags & FPDF_ANNOT) != 0;
  // With a form environment the form fields are FPDF_FFLDraw's to draw, as in PDFium.
  bool widgets = annots && p != nullptr && !p->doc->has_form_env;
  render(reinterpret_cast<Bitmap*>(bitmap), p, start_x, start_y, size_x, size_y, rotate, flags,
         true, annots, widgets);
}

void FPDF_FFLDraw(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                  int start_y, int size_x, int size_y, int rotate, int flags) {
  if (form == nullptr) return;
  render(reinterpret_cast<Bitmap*>(bitmap), reinterpret_cast<Page*>(page), start_x, start_y, size_x,
         size_y, rotate, flags, false, false, true);
}

int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
  auto* bm = reinterpret_cast<Bitmap*>(bitmap);
  return bm == nullptr ? 0 : bm->width;
}
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
  auto* bm = reinterpret_cast<Bitmap*>(bitmap);
  return bm == nullptr ? 0 : bm->height;
}
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
  auto* bm = reinterpret_cast<Bitmap*>(bitmap);
  return bm == nullptr ? 0 : bm->stride;
}
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  auto* bm = reinterpret_cast<Bitmap*>(bitmap);
  return bm == nullptr ? nullptr : bm->buffer;
}
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  auto* bm = reinterpret_cast<Bitmap*>(bitmap);
  if (bm == nullptr) return;
  if (bm->owns_buffer) std::free(bm->buffer);
  delete bm;
}

}  // extern "C"
