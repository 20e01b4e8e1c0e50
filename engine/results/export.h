// The export of a session's duplicate groups to a file as JSON (for programs), CSV (for
// spreadsheets) or HTML (for people). Paths removed since the scan are left out; the file is
// written beside its target as "<path>.partial" and renamed into place once complete, so a
// failed export never leaves a half-written file under the name the user chose.
#ifndef VORPANE_ENGINE_RESULTS_EXPORT_H_
#define VORPANE_ENGINE_RESULTS_EXPORT_H_

#include <string_view>

#include "session/session.h"

namespace vorpane::engine {

// The body of export_results: true when the file was written completely; otherwise the reason
// is in the session's last message.
bool write_export(ResultsSession& s, std::string_view format, std::string_view path);

// Sets the session's last message to "cannot write " followed by the path.
void set_write_error(ResultsSession& s, std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_EXPORT_H_
