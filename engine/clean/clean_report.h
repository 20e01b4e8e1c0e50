// The build-output report ("vorpane-clean/1"): the JSON text a scan answers, written from its
// findings, and the trash result object that a move answers. Formatting only: every figure and
// decision was made by the finder.
//
// The report is indented by two spaces per level, one member or element a line, and ends with a
// line feed; the move's answer is the same object without any white space. Paths and names are
// made valid UTF-8 (each ill-formed sequence becomes U+FFFD); other texts are written as they
// are, or as an array of their byte values when they are not valid UTF-8.
#ifndef VORPANE_ENGINE_CLEAN_CLEAN_REPORT_H_
#define VORPANE_ENGINE_CLEAN_CLEAN_REPORT_H_

#include <string>

#include "clean/clean_find.h"
#include "clean/clean_records.h"

namespace vorpane::engine {

// Appends the whole report. Throws std::bad_alloc (the caller discards the partial text).
void clean_report_write(std::string& out, const CleanFindings& findings);

// Appends the trash result object without white space. Throws std::bad_alloc.
void clean_trash_result_write(std::string& out, const CleanTrashResult& result);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_CLEAN_REPORT_H_
