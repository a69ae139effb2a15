// JPEG 2000 decodes within the MuPDF budget (mupdf_budget.h), for the library that includes
// this once and links with -Wl,--wrap=opj_decode -Wl,--wrap=opj_image_destroy (CMake's
// sealbook_link_mupdf). MuPDF decodes JPEG 2000 through the shared libopenjp2, which allocates
// with its own malloc, outside the budget: an A3 600-dpi colour scan holds 835 MB of 32-bit
// samples there before MuPDF sees a pixel. So before a decode, the memory it will hold (known
// from the image's header) is reserved from the budget, and refused as any allocation past it
// would be; MuPDF then fails the image as it fails one it has no memory for. The reservation
// is given back when MuPDF destroys the decoded image. Any thread.
#ifndef SEALBOOK_OPENJPEG_BUDGET_H
#define SEALBOOK_OPENJPEG_BUDGET_H

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "mupdf_budget.h"

extern "C" {
OPJ_BOOL __real_opj_decode(opj_codec_t* codec, opj_stream_t* stream, opj_image_t* image);
void __real_opj_image_destroy(opj_image_t* image);
}

namespace openjpeg_budget {

// What the decode of `image` (its header read) holds at its peak: 32 bits for every sample of
// every component, and one tile's samples beside them when the image has several tiles. Past
// the budget it is at least the budget and one byte.
inline size_t decode_bytes(opj_codec_t* codec, const opj_image_t* image) {
  constexpr uint64_t kPast = uint64_t{mupdf_budget::kBudget} + 1;
  uint64_t total = 0;
  for (OPJ_UINT32 k = 0; k < image->numcomps && total < kPast; ++k)
    total += uint64_t{image->comps[k].w} * image->comps[k].h * sizeof(OPJ_INT32);
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec)) {
    if (uint64_t{info->tw} * info->th > 1)
      total += uint64_t{info->tdx} * info->tdy * image->numcomps * sizeof(OPJ_INT32);
    opj_destroy_cstr_info(&info);
  }
  return static_cast<size_t>(total < kPast ? total : kPast);
}

// The decoded images and what each reserved; MuPDF destroys each once.
struct Reservation {
  const opj_image_t* image;
  size_t bytes;
};
inline std::mutex g_mutex;
inline std::vector<Reservation> g_reserved;  // guarded by g_mutex

}  // namespace openjpeg_budget

extern "C" OPJ_BOOL __wrap_opj_decode(opj_codec_t* codec, opj_stream_t* stream,
                                      opj_image_t* image) {
  if (codec == nullptr || image == nullptr) return __real_opj_decode(codec, stream, image);
  const size_t bytes = openjpeg_budget::decode_bytes(codec, image);
  if (!mupdf_budget::reserve(bytes)) return OPJ_FALSE;
  try {
    std::lock_guard<std::mutex> lock(openjpeg_budget::g_mutex);
    openjpeg_budget::g_reserved.push_back({image, bytes});
  } catch (...) {  // nothing may cross into MuPDF's C
    mupdf_budget::g_allocated -= bytes;
    return OPJ_FALSE;
  }
  return __real_opj_decode(codec, stream, image);
}

extern "C" void __wrap_opj_image_destroy(opj_image_t* image) {
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(openjpeg_budget::g_mutex);
    auto& reserved = openjpeg_budget::g_reserved;
    for (auto it = reserved.begin(); it != reserved.end(); ++it) {
      if (it->image == image) {
        bytes = it->bytes;
        reserved.erase(it);
        break;
      }
    }
  }
  __real_opj_image_destroy(image);
  mupdf_budget::g_allocated -= bytes;
}

#endif
