// Clocks of the engine and the application: a monotonic nanosecond clock for progress and the
// wall clock; and what the process may use and has used of the machine.
#ifndef VORPANE_ENGINE_PLATFORM_CLOCK_H_
#define VORPANE_ENGINE_PLATFORM_CLOCK_H_

#include <cstdint>

namespace vorpane::platform {

// Nanoseconds of a monotonic clock; never 0 once the machine has been up a moment.
std::uint64_t monotonic_ns();
// Whole seconds since 1970-01-01 UTC (shifted by the test offset, when one is set).
std::int64_t unix_seconds();
// Nanoseconds since 1970-01-01 UTC of the system's wall clock, never shifted by the test offset:
// for the application's own readings of the time of day (a Trash entry's deletion date, the
// moment a release statement is checked against).
std::int64_t wall_clock_ns();
// Shifts what unix_seconds answers by offset seconds (0 ends the shift), so that a test can make
// what it just created old without waiting.
void set_unix_seconds_offset_for_test(std::int64_t offset);
// Processors this process may run on (at least 1).
std::uint32_t processor_count();
// Bytes this process has had read from storage (what the page cache held is not counted), or -1
// when the system does not say.
std::int64_t storage_read_bytes();

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_CLOCK_H_
