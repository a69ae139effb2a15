// The wire between the program and its engine processes. A frame is a type byte, a 64-bit
// little-endian length and the body. The program sends 'R' (a request, with the file's
// descriptor passed along the first byte); the engine process answers any number of 'L' (a
// line for standard error) and then one 'A'. The bodies of requests and answers are the wire
// forms of engine_steps.h. An engine beside a library of another build answers an empty 'B'
// instead (library_pair.h), which the program, like any frame it cannot read, takes for an
// engine of another build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/step_answer.h"

namespace sealbook::pdf_reader::wire {

using Clock = std::chrono::steady_clock;

inline constexpr int kEngineSocket = 3;  // the engine process's end of the socket
// A frame is no longer than what a step can answer: a line for standard error, or an answer
// of at most kMaxAnswerBytes. A longer one is refused at its header, before any of it is held.
inline constexpr uint64_t kMaxLineFrame = uint64_t{64} << 10;
inline constexpr uint64_t kMaxAnswerFrame = kMaxAnswerBytes;
inline constexpr uint64_t kMaxRequestFrame = uint64_t{1} << 20;
// The engine process gives its own alarm this much more than the program's bound.
inline constexpr std::chrono::seconds kAlarmGrace{5};

// A failure with `cut_short` set.
StepAnswer cut_short_answer(std::string text);

// The header goes with `pass_fd` (when >= 0) attached to it.
bool send_frame(int socket, char type, const std::string& body, int pass_fd = -1);

// The body length a 9-byte frame header announces.
uint64_t frame_length(const char* header);

enum class Got { Frame, Closed, Late, TooLong };

// Reads exactly `size` bytes by `deadline` (none: wait as long as it takes).
Got read_exact(int socket, char* data, size_t size, std::optional<Clock::time_point> deadline);

// Reads one frame whose length its type allows; `body` grows with what arrives.
Got read_frame(int socket, char& type, std::string& body,
               std::optional<Clock::time_point> deadline);

}  // namespace sealbook::pdf_reader::wire
