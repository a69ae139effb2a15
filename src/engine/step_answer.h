// What a step of an engine answers, and the bounds of a rendered page: the little that the
// steps, the page OCR and the program's side of the engines all need, below each of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace sealbook::pdf_reader {

// A value or a failure text that is already the final message (no prefix is added to it).
template <typename T>
class [[nodiscard]] Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), {}); }
  static Outcome failure(std::string text) { return Outcome(std::nullopt, std::move(text)); }

  bool ok() const { return value_.has_value(); }
  // REQUIRES: ok().
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  // REQUIRES: !ok().
  const std::string& error() const { return error_; }

 private:
  Outcome(std::optional<T> value, std::string error)
      : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

struct StepAnswer {
  enum class Kind : uint8_t { Value, Failure, NoPage };
  Kind kind = Kind::Failure;
  std::string text;    // Value: the text (a PNG data URL for a render); Failure: the message
  uint32_t count = 0;  // PDFium steps: the document's page count
  float width = 0;     // PageSize
  float height = 0;
  // The step was abandoned at a time or memory bound, or its engine ended abnormally; `text`
  // says which. Another try may answer otherwise.
  bool cut_short = false;
  // A failure because the library's memory budget refused what the step needed (the engine
  // goes on serving); `text` names the budget.
  bool over_budget = false;

  static StepAnswer value(std::string text) { return {Kind::Value, std::move(text)}; }
  static StepAnswer failure(std::string text) { return {Kind::Failure, std::move(text)}; }
};

// Told how far the OCR of one document is: (0, N) before its first page, then (k, N) after
// page k. Runs on the extracting thread; must not throw. Empty: nobody listens.
using OcrProgress = std::function<void(uint32_t pages_done, uint32_t page_count)>;

// Largest bitmap any page view or OCR page may render: beyond this the render is refused.
inline constexpr int32_t kMaxBitmapSide = 16384;
inline constexpr int64_t kMaxBitmapBytes = int64_t{512} << 20;

// Pixels of one rendered page at the most: a larger page is rendered at a smaller scale, so
// that a page with its copies in the OCR engine stays within about 300 MiB. A US Letter or A4
// page at 300 dpi, and A3, keep their full resolution.
inline constexpr int64_t kMaxPagePixels = 20'000'000;

// The longest answer a step gives: a page image of kMaxPagePixels as a PNG data URL, whatever
// its pixels (PNG stores at worst its four bytes a pixel and a little), or a text as long.
inline constexpr uint64_t kMaxAnswerBytes =
    (uint64_t{kMaxPagePixels} * 4 + (uint64_t{1} << 20)) / 3 * 4 + (uint64_t{1} << 20);

// The (width, height) to render a page of w x h points at `factor` pixels a point: as
// scaled_pixels() gives, or scaled down in proportion when that is more than `max_pixels`.
std::pair<int32_t, int32_t> capped_page_pixels(float width, float height, float factor,
                                               int64_t max_pixels = kMaxPagePixels);

// points x factor in single precision, truncated toward zero into int32 (NaN gives 0).
int32_t scaled_pixels(float points, float factor);

}  // namespace sealbook::pdf_reader
