// mupdf_build_id.cpp: the id libsealbook_mupdf.so says it is of (mupdf_text.h). Kept out of
// the engine's sources: this file is the library's alone.
#include "engine/mupdf_text.h"

extern "C" const char* sealbook_mupdf_build_id() {
  return SEALBOOK_MUPDF_BUILD_ID;
}
