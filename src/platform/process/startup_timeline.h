// Marks of the program's start, read by the start-up benchmark
// (bench/startup_bench.mjs) to tell which step of the start costs what.
// In development builds, with ORVIK_STARTUP_TIMELINE naming a file, each mark
// appends one line "<monotonic nanoseconds> <step>" to it (CLOCK_MONOTONIC,
// the clock the benchmark's own timer reads); otherwise, and always in a
// release build, a mark costs one branch and writes nothing.
//
//   platform::startupMark("gtk initialised");
//
// THREAD-SAFETY: from any thread; lines are written whole and in order.
#pragma once

#include <string_view>

namespace orvik::platform {

void startupMark(std::string_view step);

// Whether marks are written in this run.
bool startupTimelineEnabled();

}  // namespace orvik::platform
