// A scripted PDFium for the chain's later passes, which a real text layer never reaches.
// The document's first bytes name the script: "FAKE objects", "FAKE chars", "FAKE nopages",
// "FAKE renderfail", "FAKE pagefail", and engines gone wrong on a page's load: "FAKE crash"
// (aborts), "FAKE spin" (never returns), "FAKE hog" (takes memory until none is left, then
// fails the page), "FAKE hogspin" (takes memory until none is left, then never returns, as an
// engine that catches its failed allocation and loops), "FAKE hold <path>" (writes "<path>.<pid>", waits until <path> is there, then
// fails the page: an engine kept busy for as long as a test wants). Pages are US Letter.
// Like PDFium it is not thread-safe, and it tells how it was used: FAKE_usage counts the
// library's initialisations and shutdowns, shutdowns while a document was still open, and
// calls that began while another call was still inside the library.
#define SEALBOOK_FPDF_EXPORTS 1
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "sealbook_fpdf.h"

namespace {

enum class Script { Objects, Chars, NoPages, RenderFail, PageFail, Crash, Spin, Hog, HogSpin, Hold };

struct Doc {
  Script script;
  std::string hold;  // Hold: the path whose coming ends the wait
};
struct Page {
  Doc* doc;
  int index;
};
struct Obj {
  int type;
  std::u16string text;
};
struct TextPage {
  Page* page;
};
struct Bitmap {
  int w, h;
  std::vector<unsigned char> px;
};

int g_bitmaps_made = 0;

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_inits{0};
std::atomic<int> g_destroys{0};
std::atomic<int> g_open_documents{0};
std::atomic<int> g_destroys_with_open_documents{0};

// Marks one call as inside the library; a second one meanwhile is an overlap.
struct Inside {
  Inside() {
    if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  }
  ~Inside() { --g_inside; }
};

int page_count(Script s) {
  switch (s) {
    case Script::Objects: return 2;
    case Script::Chars: return 3;
    case Script::NoPages: return 0;
    case Script::RenderFail: return 5;
    case Script::PageFail: return 3;
    case Script::Crash:
    case Script::Spin:
    case Script::Hog:
    case Script::HogSpin:
    case Script::Hold: return 1;
  }
  return 0;
}

std::vector<Obj>& objects(Page* p) {
  static std::vector<Obj> page1 = {{FPDF_PAGEOBJ_TEXT, u"A"},
                                   {FPDF_PAGEOBJ_PATH, u""},
                                   {FPDF_PAGEOBJ_TEXT, u"B"},
                                   {FPDF_PAGEOBJ_TEXT, u" \u00A0"}};
  static std::vector<Obj> page2 = {{FPDF_PAGEOBJ_TEXT, u"C"}};
  static std::vector<Obj> none;
  if (p->doc->script != Script::Objects) return none;
  return p->index == 0 ? page1 : page2;
}

std::vector<unsigned> chars(Page* p) {
  if (p->doc->script != Script::Chars) return {};
  if (p->index == 0) return {'x', 0xD800, 'y', 0x110000};
  if (p->index == 1) return {'z'};
  return {};
}

}  // namespace

extern "C" {

void FPDF_InitLibrary(void) {
  Inside inside;
  ++g_inits;
  g_bitmaps_made = 0;
}
void FPDF_DestroyLibrary(void) {
  Inside inside;
  ++g_destroys;
  if (g_open_documents.load() != 0) ++g_destroys_with_open_documents;
}
unsigned long FPDF_GetLastError(void) {
  Inside inside;
  return FPDF_ERR_FORMAT;
}

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* access, FPDF_BYTESTRING) {
  Inside inside;
  unsigned char head[512] = {};
  unsigned long n = access->m_FileLen < sizeof head ? access->m_FileLen : sizeof head;
  if (!access->m_GetBlock(access->m_Param, 0, head, n)) return nullptr;
  std::string s(reinterpret_cast<char*>(head), n);
  Script script;
  if (s.rfind("FAKE objects", 0) == 0)
    script = Script::Objects;
  else if (s.rfind("FAKE chars", 0) == 0)
    script = Script::Chars;
  else if (s.rfind("FAKE nopages", 0) == 0)
    script = Script::NoPages;
  else if (s.rfind("FAKE renderfail", 0) == 0)
    script = Script::RenderFail;
  else if (s.rfind("FAKE pagefail", 0) == 0)
    script = Script::PageFail;
  else if (s.rfind("FAKE crash", 0) == 0)
    script = Script::Crash;
  else if (s.rfind("FAKE spin", 0) == 0)
    script = Script::Spin;
  else if (s.rfind("FAKE hogspin", 0) == 0)
    script = Script::HogSpin;
  else if (s.rfind("FAKE hog", 0) == 0)
    script = Script::Hog;
  else if (s.rfind("FAKE hold ", 0) == 0)
    script = Script::Hold;
  else
    return nullptr;
  ++g_open_documents;
  std::string hold;
  if (script == Script::Hold) hold = s.substr(10, s.find('\n') - 10);
  return reinterpret_cast<FPDF_DOCUMENT>(new Doc{script, hold});
}
void FPDF_CloseDocument(FPDF_DOCUMENT d) {
  Inside inside;
  --g_open_documents;
  delete reinterpret_cast<Doc*>(d);
}
int FPDF_GetPageCount(FPDF_DOCUMENT d) {
  Inside inside;
  return page_count(reinterpret_cast<Doc*>(d)->script);
}

FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT, FPDF_FORMFILLINFO*) {
  Inside inside;
  return nullptr;
}
void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE) {
  Inside inside;
}
int FPDF_GetFormType(FPDF_DOCUMENT) {
  Inside inside;
  return FORMTYPE_NONE;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT d, int index) {
  Inside inside;
  auto* doc = reinterpret_cast<Doc*>(d);
  if (index < 0 || index >= page_count(doc->script)) return nullptr;
  if (doc->script == Script::PageFail && index == 1) return nullptr;
  if (doc->script == Script::Crash) std::abort();
  if (doc->script == Script::Spin) {
    for (;;) __asm__ volatile("");
  }
  if (doc->script == Script::Hold) {
    std::ofstream(doc->hold + "." + std::to_string(::getpid())) << "held\n";
    while (::access(doc->hold.c_str(), F_OK) != 0) ::usleep(10'000);
    return nullptr;
  }
  if (doc->script == Script::Hog || doc->script == Script::HogSpin) {
    std::vector<void*> taken;
    for (;;) {
      void* block = std::malloc(size_t{64} << 20);
      if (block == nullptr) break;
      std::memset(block, 1, size_t{64} << 20);
      taken.push_back(block);
    }
    while (doc->script == Script::HogSpin) __asm__ volatile("");
    for (void* block : taken) std::free(block);
    return nullptr;
  }
  return reinterpret_cast<FPDF_PAGE>(new Page{doc, index});
}
void FPDF_ClosePage(FPDF_PAGE p) {
  Inside inside;
  delete reinterpret_cast<Page*>(p);
}
float FPDF_GetPageWidthF(FPDF_PAGE) {
  Inside inside;
  return 612.0f;
}
float FPDF_GetPageHeightF(FPDF_PAGE) {
  Inside inside;
  return 792.0f;
}

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE p) {
  Inside inside;
  auto* page = reinterpret_cast<Page*>(p);
  if (page->doc->script == Script::Chars && page->index == 2) return nullptr;
  return reinterpret_cast<FPDF_TEXTPAGE>(new TextPage{page});
}
void FPDFText_ClosePage(FPDF_TEXTPAGE t) {
  Inside inside;
  delete reinterpret_cast<TextPage*>(t);
}
int FPDFText_CountChars(FPDF_TEXTPAGE t) {
  Inside inside;
  return static_cast<int>(chars(reinterpret_cast<TextPage*>(t)->page).size());
}
unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE t, int i) {
  Inside inside;
  return chars(reinterpret_cast<TextPage*>(t)->page).at(static_cast<size_t>(i));
}
int FPDFText_GetBoundedText(FPDF_TEXTPAGE t, double, double, double, double, unsigned short* buf,
                            int len) {
  Inside inside;
  Page* p = reinterpret_cast<TextPage*>(t)->page;
  std::u16string text;
  if (p->doc->script == Script::PageFail) text = p->index == 0 ? u"first" : u"third";
  if (buf == nullptr || len <= 0) return static_cast<int>(text.size());
  int n = static_cast<int>(text.size()) < len ? static_cast<int>(text.size()) : len;
  std::memcpy(buf, text.data(), static_cast<size_t>(n) * 2);
  return n;
}

int FPDFPage_CountObjects(FPDF_PAGE p) {
  Inside inside;
  return static_cast<int>(objects(reinterpret_cast<Page*>(p)).size());
}
FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE p, int i) {
  Inside inside;
  return reinterpret_cast<FPDF_PAGEOBJECT>(
      &objects(reinterpret_cast<Page*>(p)).at(static_cast<size_t>(i)));
}
int FPDFPageObj_GetType(FPDF_PAGEOBJECT o) {
  Inside inside;
  return reinterpret_cast<Obj*>(o)->type;
}
unsigned long FPDFTextObj_GetText(FPDF_PAGEOBJECT o, FPDF_TEXTPAGE, FPDF_WCHAR* buf,
                                  unsigned long len) {
  Inside inside;
  const std::u16string& text = reinterpret_cast<Obj*>(o)->text;
  unsigned long bytes = static_cast<unsigned long>((text.size() + 1) * 2);
  if (buf != nullptr && len >= bytes) std::memcpy(buf, text.c_str(), bytes);
  return bytes;
}

FPDF_BITMAP FPDFBitmap_CreateEx(int w, int h, int, void*, int) {
  Inside inside;
  // The third bitmap of a use cannot be made: a render failure on the third page.
  if (++g_bitmaps_made == 3) return nullptr;
  auto* b = new Bitmap{w, h, {}};
  b->px.assign(static_cast<size_t>(w) * 4 * static_cast<size_t>(h), 0);
  return reinterpret_cast<FPDF_BITMAP>(b);
}
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP b, int, int, int, int, FPDF_DWORD) {
  Inside inside;
  auto* bm = reinterpret_cast<Bitmap*>(b);
  std::memset(bm->px.data(), 0xFF, bm->px.size());
  return 1;
}
void FPDF_RenderPageBitmap(FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) {
  Inside inside;
}
void FPDF_FFLDraw(FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) {
  Inside inside;
}
int FPDFBitmap_GetWidth(FPDF_BITMAP b) {
  Inside inside;
  return reinterpret_cast<Bitmap*>(b)->w;
}
int FPDFBitmap_GetHeight(FPDF_BITMAP b) {
  Inside inside;
  return reinterpret_cast<Bitmap*>(b)->h;
}
int FPDFBitmap_GetStride(FPDF_BITMAP b) {
  Inside inside;
  return reinterpret_cast<Bitmap*>(b)->w * 4;
}
void* FPDFBitmap_GetBuffer(FPDF_BITMAP b) {
  Inside inside;
  return reinterpret_cast<Bitmap*>(b)->px.data();
}
void FPDFBitmap_Destroy(FPDF_BITMAP b) {
  Inside inside;
  delete reinterpret_cast<Bitmap*>(b);
}

// How the library was used so far; a caller that loads this file looks it up by name.
FPDF_EXPORT void FAKE_usage(int* inits, int* destroys, int* destroys_with_open_documents,
                            int* overlaps) {
  *inits = g_inits.load();
  *destroys = g_destroys.load();
  *destroys_with_open_documents = g_destroys_with_open_documents.load();
  *overlaps = g_overlaps.load();
}

}  // extern "C"
