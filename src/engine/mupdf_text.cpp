// MuPDF text extraction: one base context with locks for the process, one clone per call.
// (1) The base context is made once and never dropped; clones share its font and resource
//     store, which the locks protect.
// (2) Every MuPDF object of a call is dropped before the call returns, on success and failure.
// (3) MuPDF's own warning and error printing is switched off: the chain writes its own lines.
// (4) Every allocation counts against one budget (mupdf_budget.h), and so does what the JPEG
//     2000 decoder holds (openjpeg_budget.h), which MuPDF runs while it reads a page's text
//     (at the image's lowest resolution: no pixel is drawn): a file whose fonts or images
//     unpack to gigabytes fails its page, or reads with a substitute font or without the
//     image, within the budget.
#include "engine/mupdf_text.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <mutex>

#include "mupdf_budget.h"
#include "openjpeg_budget.h"

namespace sealbook::mupdf_text {
namespace {

std::mutex g_locks[FZ_LOCK_MAX];
void lock_fz(void*, int lock) {
  g_locks[lock].lock();
}
void unlock_fz(void*, int lock) {
  g_locks[lock].unlock();
}
void quiet(void*, const char*) {}

fz_context* base_context() {
  static fz_context* base = [] {
    static fz_locks_context locks{nullptr, lock_fz, unlock_fz};
    // The store, which the calls share, within the budget.
    fz_context* ctx = fz_new_context(&mupdf_budget::allocator, &locks, size_t{64} << 20);
    if (ctx == nullptr) return ctx;
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_try(ctx) {
      fz_register_document_handlers(ctx);
    }
    fz_catch(ctx) {
      fz_drop_context(ctx);
      ctx = nullptr;
    }
    return ctx;
  }();
  return base;
}

bool is_blank(const char* s, size_t n);

// The page texts are built inside fz_try; nothing in this function may throw a C++ exception
// between the setjmp and its end, so output goes through a plain MuPDF buffer.
Extraction run(fz_context* ctx, const char* file_name, const char* open_name) {
  Extraction out;
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_stext_page* stext = nullptr;
  fz_buffer* page_text = nullptr;
  fz_buffer* joined = nullptr;
  fz_output* output = nullptr;
  int stage = 0;  // what failed: 0 open, 1 count, 2 load, 3 stext, 4 print
  int page_index = 0;
  fz_var(stream);
  fz_var(doc);
  fz_var(page);
  fz_var(stext);
  fz_var(page_text);
  fz_var(joined);
  fz_var(output);
  fz_var(stage);
  fz_var(page_index);
  bool ok = false;
  fz_var(ok);
  fz_try(ctx) {
    joined = fz_new_buffer(ctx, 4096);
    stream = fz_open_file(ctx, open_name);
    doc = fz_open_document_with_stream(ctx, file_name, stream);
    // No password is tried: an encrypted document is one that cannot be opened.
    if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, ""))
      fz_throw(ctx, FZ_ERROR_GENERIC, "the document is encrypted and needs a password");
    stage = 1;
    int count = fz_count_pages(ctx, doc);
    for (page_index = 0; page_index < count; ++page_index) {
      stage = 2;
      page = fz_load_page(ctx, doc, page_index);
      stage = 3;
      fz_stext_options opts{};
      opts.flags = FZ_STEXT_PRESERVE_WHITESPACE;
      stext = fz_new_stext_page_from_page(ctx, page, &opts);
      stage = 4;
      page_text = fz_new_buffer(ctx, 1024);
      output = fz_new_output_with_buffer(ctx, page_text);
      fz_print_stext_page_as_text(ctx, output, stext);
      fz_close_output(ctx, output);
      fz_drop_output(ctx, output);
      output = nullptr;
      unsigned char* data = nullptr;
      size_t len = fz_buffer_storage(ctx, page_text, &data);
      if (!is_blank(reinterpret_cast<const char*>(data), len)) {
        if (fz_buffer_storage(ctx, joined, nullptr) > 0) fz_append_byte(ctx, joined, '\n');
        fz_append_data(ctx, joined, data, len);
      }
      fz_drop_buffer(ctx, page_text);
      page_text = nullptr;
      fz_drop_stext_page(ctx, stext);
      stext = nullptr;
      fz_drop_page(ctx, page);
      page = nullptr;
    }
    ok = true;
  }
  fz_always(ctx) {
    fz_drop_output(ctx, output);
    fz_drop_buffer(ctx, page_text);
    fz_drop_stext_page(ctx, stext);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stream);
  }
  fz_catch(ctx) {
    std::string cause = fz_caught_message(ctx);
    switch (stage) {
      case 0: out.error = "MuPDF failed to open PDF: " + cause; break;
      case 1: out.error = "MuPDF failed to get page count: " + cause; break;
      case 2:
        out.error = "MuPDF failed to load page " + std::to_string(page_index) + ": " + cause;
        break;
      case 3:
        out.error = "MuPDF failed to get text page " + std::to_string(page_index) + ": " + cause;
        break;
      default:
        out.error =
            "MuPDF failed to extract text from page " + std::to_string(page_index) + ": " + cause;
        break;
    }
  }
  if (ok) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, joined, &data);
    out.ok = true;
    out.text.assign(reinterpret_cast<const char*>(data), len);
  }
  fz_drop_buffer(ctx, joined);
  return out;
}

// Unicode White_Space, decoded from UTF-8; anything undecodable counts as text.
bool is_white_space(unsigned cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_blank(const char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    unsigned cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else
      return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace

Extraction extract_text(const std::string& file_name, const std::string& open_name) {
  fz_context* base = base_context();
  if (base == nullptr)
    return {false, {}, "MuPDF failed to open PDF: cannot create a MuPDF context"};
  fz_context* ctx = fz_clone_context(base);
  if (ctx == nullptr)
    return {false, {}, "MuPDF failed to open PDF: cannot clone the MuPDF context"};
  fz_set_error_callback(ctx, quiet, nullptr);
  fz_set_warning_callback(ctx, quiet, nullptr);
  const openjpeg_budget::DrawnSize nothing_drawn(0, 0);  // text only: images at their least
  Extraction out = run(ctx, file_name.c_str(), open_name.c_str());
  fz_drop_context(ctx);
  return out;
}

}  // namespace sealbook::mupdf_text
