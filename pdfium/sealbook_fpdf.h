/* The PDFium C interface as this program uses it: the handle types, the constants and the
 * signatures of every function the loader binds by name. Our stand-in libpdfium.so exports
 * exactly these; a real PDFium build exports them with the same names and calling convention.
 * Like PDFium itself, a library instance is for one thread at a time: callers serialise. */
#ifndef SEALBOOK_FPDF_H
#define SEALBOOK_FPDF_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef unsigned short FPDF_WCHAR;
typedef const char* FPDF_BYTESTRING;

typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_textpage_t__* FPDF_TEXTPAGE;
typedef struct fpdf_pageobject_t__* FPDF_PAGEOBJECT;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_form_handle_t__* FPDF_FORMHANDLE;

/* A reader over the caller's file: m_GetBlock copies `size` bytes from `position` into pBuf
 * and answers non-zero on success. */
typedef struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

/* Form-fill callbacks. The program registers none: it zero-fills the structure and sets the
 * version, which tells the library that every callback slot is empty. */
typedef struct FPDF_FORMFILLINFO {
  int version;
  void* callbacks[48];
} FPDF_FORMFILLINFO;

/* FPDF_GetLastError */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

/* FPDF_GetFormType */
#define FORMTYPE_NONE 0
#define FORMTYPE_ACRO_FORM 1

/* FPDFPageObj_GetType */
#define FPDF_PAGEOBJ_UNKNOWN 0
#define FPDF_PAGEOBJ_TEXT 1
#define FPDF_PAGEOBJ_PATH 2
#define FPDF_PAGEOBJ_IMAGE 3
#define FPDF_PAGEOBJ_SHADING 4
#define FPDF_PAGEOBJ_FORM 5

/* FPDFBitmap_CreateEx formats */
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

/* FPDF_RenderPageBitmap flags */
#define FPDF_ANNOT 0x01
#define FPDF_REVERSE_BYTE_ORDER 0x10

#if defined(SEALBOOK_FPDF_EXPORTS)
#define FPDF_EXPORT __attribute__((visibility("default")))
#else
#define FPDF_EXPORT
#endif

FPDF_EXPORT void FPDF_InitLibrary(void);
FPDF_EXPORT void FPDF_DestroyLibrary(void);
FPDF_EXPORT unsigned long FPDF_GetLastError(void);

/* Not PDFium's: our stand-in's alone, which the loader binds when a library has it. The
 * library's memory budget in MiB when it refused memory since the last call (a drawing that
 * needed more ended early), else 0; each call starts the count afresh. */
FPDF_EXPORT unsigned long FPDF_TakeMemoryShortfall(void);

FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* file_access,
                                                  FPDF_BYTESTRING password);
FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document);
FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document);

FPDF_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                            FPDF_FORMFILLINFO* form_info);
FPDF_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE form);
FPDF_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT document);

FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page);

FPDF_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
FPDF_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
FPDF_EXPORT int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
FPDF_EXPORT unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
/* Text inside the rectangle (page space, points) as UTF-16LE code units, no terminator.
 * Without a buffer (or with buflen 0) answers the number of code units there are. */
FPDF_EXPORT int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top,
                                        double right, double bottom, unsigned short* buffer,
                                        int buflen);

FPDF_EXPORT int FPDFPage_CountObjects(FPDF_PAGE page);
FPDF_EXPORT FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index);
FPDF_EXPORT int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object);
/* The text object's text as UTF-16LE with a terminating NUL; answers its size in bytes.
 * The buffer is written only when it is large enough. */
FPDF_EXPORT unsigned long FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page,
                                              FPDF_WCHAR* buffer, unsigned long length);

FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                            int stride);
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                          int height, FPDF_DWORD color);
FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                                       int size_x, int size_y, int rotate, int flags);
FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                              int start_y, int size_x, int size_y, int rotate, int flags);
FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

#ifdef __cplusplus
}
#endif

#endif /* SEALBOOK_FPDF_H */
