// The disk-space section of the results file ("VPSPACE1"): written after the results file's own
// tables through the same buffered writer, so a disk-space scan can be answered from the
// reopened file long after the run. The byte layout is in core/store_format.h; the reader's
// checks are validate_space_section there.
#ifndef VORPANE_ENGINE_CORE_SPACE_STORE_H_
#define VORPANE_ENGINE_CORE_SPACE_STORE_H_

#include "base/errors.h"
#include "core/results_store.h"
#include "core/space_scan.h"

namespace vorpane::engine {

inline constexpr std::uint64_t kMaxSpaceFileName = 65535;

// Appends the section at the writer's position (padded to 8): a placeholder header, the folder,
// file, largest-files and skipped tables, the string pool, a flush, then the final header in
// place. Answers the section's offset from the file start and its length, or kStringTooLong (a
// file name over 65,535 bytes, another name or the mount over 4,294,967,295), kOutOfMemory or
// kWriteFailed; each fails the whole results file. The file table and its names are filled on the
// result's threads.
[[nodiscard]] Result<SectionPlace> space_store_write(StoreWriter& writer,
                                                     const SpaceScanResult& result);

// The section writer the results-file writer takes for this result (which must outlive it).
SpaceSectionWriter space_section_writer(const SpaceScanResult& result);

// Gives back everything the result owns; the walk's arrays are left alone. Cannot fail.
void space_scan_result_deinit(SpaceScanResult& result);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_SPACE_STORE_H_
