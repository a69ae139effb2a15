// JPEG 2000 decodes within the MuPDF budget (mupdf_budget.h), for the library that includes
// this once and links with --wrap for opj_setup_decoder, opj_decode and opj_image_destroy
// (CMake's sealbook_link_mupdf). MuPDF decodes JPEG 2000 through the shared libopenjp2, which
// allocates with its own malloc, outside the budget: an A3 600-dpi colour scan holds 835 MB of
// 32-bit samples there before MuPDF sees a pixel, whatever size the page is drawn at.
// (1) An image is decoded at the lowest of its resolutions (each half the one above) that
//     still has the pixels the drawing under way needs (DrawnSize); a text pass, which draws
//     nothing, takes the lowest. Palette indices are never reduced: their mean is no colour.
// (2) Before a decode, the memory it will hold (known from the image's header) is reserved from
//     the budget, and refused as any allocation past it would be; MuPDF then fails the image as
//     it fails one it has no memory for. The reservation is given back when MuPDF destroys the
//     decoded image.
// Any thread; what (1) needs is the calling thread's.
#ifndef SEALBOOK_OPENJPEG_BUDGET_H
#define SEALBOOK_OPENJPEG_BUDGET_H

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "mupdf_budget.h"

extern "C" {
OPJ_BOOL __real_opj_setup_decoder(opj_codec_t* codec, opj_dparameters_t* params);
OPJ_BOOL __real_opj_decode(opj_codec_t* codec, opj_stream_t* stream, opj_image_t* image);
void __real_opj_image_destroy(opj_image_t* image);
}

namespace openjpeg_budget {

// The pixels the drawing under way on this thread needs of an image at the most: the sides of
// the whole page it draws, the longer first (an image on the page needs no more, whichever way
// it is turned), or none for a pass that draws nothing.
struct Pixels {
  uint32_t long_side;
  uint32_t short_side;
};
inline thread_local const Pixels* t_wanted = nullptr;  // null: every pixel (1)

// Sets what this thread's drawing needs for its lifetime.
class DrawnSize {
 public:
  DrawnSize(int width, int height)
      : pixels_{static_cast<uint32_t>(width > height ? width : height),
                static_cast<uint32_t>(width > height ? height : width)},
        before_(t_wanted) {
    t_wanted = &pixels_;
  }
  ~DrawnSize() { t_wanted = before_; }
  DrawnSize(const DrawnSize&) = delete;
  DrawnSize& operator=(const DrawnSize&) = delete;

 private:
  Pixels pixels_;
  const Pixels* before_;
};

// Whether the codec set up last on this thread reads palette indices, not colours: MuPDF asks
// for indices when the PDF gives an indexed colour space.
inline thread_local bool t_reads_indices = false;

// Whether the samples are colours that a lower resolution averages: not the index component of
// a JP2 palette, which a colour space of more components than the image has reveals.
inline bool samples_are_colours(const opj_image_t* image) {
  switch (image->color_space) {
    case OPJ_CLRSPC_SRGB:
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC: return image->numcomps >= 3;
    case OPJ_CLRSPC_CMYK: return image->numcomps >= 4;
    default: return image->numcomps >= 1;
  }
}

inline uint64_t halved(uint64_t side, uint32_t times) {
  return (side + (uint64_t{1} << times) - 1) >> times;
}

// How many times the decode of `image` halves its resolution (1).
inline uint32_t reduction(opj_codec_t* codec, const opj_image_t* image) {
  if (t_wanted == nullptr || t_reads_indices || !samples_are_colours(image)) return 0;
  uint32_t most = 0;
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec)) {
    const opj_tccp_info_t* comps = info->m_default_tile_info.tccp_info;
    for (OPJ_UINT32 k = 0; comps != nullptr && k < info->nbcomps; ++k) {
      const uint32_t levels = comps[k].numresolutions > 0 ? comps[k].numresolutions - 1 : 0;
      most = k == 0 || levels < most ? levels : most;
    }
    opj_destroy_cstr_info(&info);
  }
  const uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
  const uint64_t long_side = w > h ? w : h, short_side = w > h ? h : w;
  uint32_t times = 0;
  while (times < most && halved(long_side, times + 1) >= t_wanted->long_side &&
         halved(short_side, times + 1) >= t_wanted->short_side)
    ++times;
  return times;
}

// What the decode of `image` (its header read), halved `times`, holds at its peak: 32 bits for
// every sample of every component, and one tile's samples beside them when the image has
// several tiles. Past the budget it is at least the budget and one byte.
inline size_t decode_bytes(opj_codec_t* codec, const opj_image_t* image, uint32_t times) {
  constexpr uint64_t kPast = uint64_t{mupdf_budget::kBudget} + 1;
  uint64_t total = 0;
  for (OPJ_UINT32 k = 0; k < image->numcomps && total < kPast; ++k)
    total += halved(image->comps[k].w, times) * halved(image->comps[k].h, times) *
             sizeof(OPJ_INT32);
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec)) {
    if (uint64_t{info->tw} * info->th > 1)
      total += halved(info->tdx, times) * halved(info->tdy, times) * image->numcomps *
               sizeof(OPJ_INT32);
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

extern "C" OPJ_BOOL __wrap_opj_setup_decoder(opj_codec_t* codec, opj_dparameters_t* params) {
  openjpeg_budget::t_reads_indices =
      params != nullptr && (params->flags & OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG) != 0;
  return __real_opj_setup_decoder(codec, params);
}

extern "C" OPJ_BOOL __wrap_opj_decode(opj_codec_t* codec, opj_stream_t* stream,
                                      opj_image_t* image) {
  if (codec == nullptr || image == nullptr) return __real_opj_decode(codec, stream, image);
  uint32_t times = openjpeg_budget::reduction(codec, image);
  if (times > 0 && !opj_set_decoded_resolution_factor(codec, times)) times = 0;
  const size_t bytes = openjpeg_budget::decode_bytes(codec, image, times);
  if (!mupdf_budget::reserve(bytes)) return OPJ_FALSE;
  try {
    std::lock_guard<std::mutex> lock(openjpeg_budget::g_mutex);
    openjpeg_budget::g_reserved.push_back({image, bytes});
  } catch (...) {  // nothing may cross into MuPDF's C
    mupdf_budget::g_allocated -= bytes;
    return OPJ_FALSE;
  }
  if (!__real_opj_decode(codec, stream, image)) return OPJ_FALSE;
  // OpenJPEG leaves the image's area at full resolution, and MuPDF sizes its pixmap by it.
  using openjpeg_budget::halved;
  image->x0 = static_cast<OPJ_UINT32>(halved(image->x0, times));
  image->y0 = static_cast<OPJ_UINT32>(halved(image->y0, times));
  image->x1 = static_cast<OPJ_UINT32>(halved(image->x1, times));
  image->y1 = static_cast<OPJ_UINT32>(halved(image->y1, times));
  return OPJ_TRUE;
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
