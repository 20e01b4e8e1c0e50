/*
 * vorpane engine: the one public interface of the scan engine.
 *
 * Plain C. Every entry takes its object (an EngineHandle) as the first argument and tolerates
 * NULL there: setters do nothing, integer entries answer their failure value, text entries
 * answer NULL. Strings passed in are NUL-terminated UTF-8 (paths in the engine path form: "/"
 * separators). Strings handed out are NUL-terminated UTF-8 owned by the engine; each
 * declaration says until when they stay valid. No entry lets an exception or a crash escape on
 * misuse. A flag byte counts as set when its lowest bit is 1.
 */
#ifndef VORPANE_ENGINE_H_
#define VORPANE_ENGINE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VORPANE_API __attribute__((visibility("default")))
#else
#define VORPANE_API
#endif

/* ---- The scanner handle ------------------------------------------------------------------- */

/* One scanner: options, roots, never-scan lists, progress board and last message.
 * Owned by the caller from engine_handle_new until engine_handle_free. */
typedef struct EngineHandle EngineHandle;

/* The kind of run a handle performs (engine_set_mode). */
enum { ENGINE_MODE_DUPLICATES = 0, ENGINE_MODE_COMPARE = 1, ENGINE_MODE_SPACE = 2 };

/* The phase of a run, as engine_progress reports it. */
enum {
  ENGINE_PHASE_STARTING = 0,
  ENGINE_PHASE_FINDING_FILES = 1,
  ENGINE_PHASE_GROUPING_BY_SIZE = 2,
  ENGINE_PHASE_COMPARING_BEGINNINGS = 3,
  ENGINE_PHASE_COMPARING_CONTENTS = 4,
  ENGINE_PHASE_ANALYSING_FOLDERS = 5,
  ENGINE_PHASE_SAVING_RESULTS = 6,
  ENGINE_PHASE_DONE = 7
};

/* A new handle with the default settings, or NULL when memory runs out. */
VORPANE_API EngineHandle* engine_handle_new(void);

/* Frees the handle and everything it owns. NULL does nothing. No run may be using it. */
VORPANE_API void engine_handle_free(EngineHandle* handle);

/* Setters: each stores its value and nothing else. Call only while no run is active. */
VORPANE_API void engine_set_min_size(EngineHandle* handle, uint64_t value);
VORPANE_API void engine_set_max_size(EngineHandle* handle, uint64_t value); /* 0: no limit */
VORPANE_API void engine_set_threads(EngineHandle* handle, uint32_t value);  /* 0: processors */
VORPANE_API void engine_set_include_hidden(EngineHandle* handle, uint8_t value);
VORPANE_API void engine_set_analyze_dirs(EngineHandle* handle, uint8_t value);
VORPANE_API void engine_set_use_default_excludes(EngineHandle* handle, uint8_t value);
VORPANE_API void engine_set_skip_credentials(EngineHandle* handle, uint8_t value);
/* Values of 3 and above leave the mode unchanged. */
VORPANE_API void engine_set_mode(EngineHandle* handle, uint32_t value);
VORPANE_API void engine_set_same_volume(EngineHandle* handle, uint8_t value);
VORPANE_API void engine_set_skip_app_libraries(EngineHandle* handle, uint8_t value);
VORPANE_API void engine_set_use_sha256(EngineHandle* handle, uint8_t value);
VORPANE_API void engine_disable_identity_tracking(EngineHandle* handle);

/* Appends a copy of the path in engine form ("\" to "/", drive letter upper-cased, trailing "/"
 * removed above the root). 0, or -1 when handle is NULL, the path is not absolute (it is never
 * resolved against the working folder; the last message says "path is not absolute") or memory
 * runs out ("out of memory"). */
VORPANE_API int32_t engine_add_root(EngineHandle* handle, const char* path);

/* Like engine_add_root, but refuses (-1) a path that is not absolute or is only a root. */
VORPANE_API int32_t engine_add_never_scan_path(EngineHandle* handle, const char* path);

/* Appends an exact copy of a file or folder name; -1 for an empty name or one with "/". */
VORPANE_API int32_t engine_add_never_scan_name(EngineHandle* handle, const char* name);

/* The credential-store names as one compact JSON array. Static text. */
VORPANE_API const char* engine_protected_names_json(void);

/* The engine's version, "0.1.0". Static text. */
VORPANE_API const char* engine_version(void);

/* The handle's last message, or NULL when there is none. Valid until the message is replaced
 * or the handle is freed; copy it at once. */
VORPANE_API const char* engine_last_message(const EngineHandle* handle);

/* The answers of engine_run_and_save. */
enum {
  ENGINE_RUN_SAVED = 0,
  ENGINE_RUN_FAILED = 1,
  ENGINE_RUN_CANCELLED = 2,
  ENGINE_RUN_NOT_SAVABLE = 3
};

/* Runs the handle's scan (mode 0 duplicates, mode 2 disk space) and writes the results file at
 * path (through a temporary file of its own beside it and a rename). Answers ENGINE_RUN_SAVED (0)
 * done, ENGINE_RUN_FAILED (1) failed (NULL handle or path, out of memory, a failed walk, analysis
 * or write), ENGINE_RUN_CANCELLED (2) cancelled, ENGINE_RUN_NOT_SAVABLE (3) a mode that cannot be
 * saved. Runs on the calling thread; poll and cancel it from others. Sets the last message in
 * one case only: a disk-space scan none of whose roots could be walked fails (nothing is saved)
 * with "nothing was scanned: " and each root with its reason. */
VORPANE_API int32_t engine_run_and_save(EngineHandle* handle, const char* path);

/* Asks the current run to stop. Any thread, any time. */
VORPANE_API void engine_cancel(EngineHandle* handle);

/* ---- Progress ----------------------------------------------------------------------------- */

/* A poll of a run's progress. Fields are read one by one, not as a snapshot. */
typedef struct EngineProgress {
  uint32_t phase;
  uint32_t reserved; /* always 0 */
  uint64_t files_found;
  uint64_t done;
  uint64_t total;
  uint64_t bytes_done;
  uint64_t bytes_total;
  uint64_t stalled_ms; /* how long the oldest busy worker has been on its current item */
} EngineProgress;

/* Fills *out. Nothing happens when either argument is NULL. Any thread, any time. */
VORPANE_API void engine_progress(const EngineHandle* handle, EngineProgress* out);

/* Copies the end of the path of the worker that has been busy longest into buffer (no NUL) and
 * answers the number of bytes copied, 0 when no worker is busy. *truncated (optional) is set
 * when the copy lost the path's beginning. Any thread, any time. */
VORPANE_API uint64_t engine_progress_path(const EngineHandle* handle, char* buffer,
                                          uint64_t capacity, uint8_t* truncated);

/* ---- One-shot runs ------------------------------------------------------------------------ */

/* Runs the handle's mode entirely in memory, on the calling thread (its workers are joined before
 * it returns), and answers the run's JSON text, written line by line with two spaces of
 * indentation per level. ENGINE_MODE_DUPLICATES scans all roots with the handle's settings and
 * default, credential and never-scan exclusions and answers the duplicates report: summary,
 * every group with its files, and the identical and overlapping folders when analyze_dirs is set.
 * ENGINE_MODE_COMPARE with at least two roots compares the first two as folder trees; any other
 * mode, or fewer roots, answers NULL at once without touching the progress. A run starts from
 * phase 0 with its counters at 0, keeps a cancel asked for before it, ends in ENGINE_PHASE_DONE
 * on success, and clears the cancel byte however it ends. NULL on any failure (a comparison
 * root that cannot be walked, cancellation, out of memory); the last message is
 * never set. The text is owned by the handle and valid until the next engine_run or
 * engine_handle_free; every call, even a failing one, frees the previous text. No two runs may
 * overlap on one handle. */
VORPANE_API const char* engine_run(EngineHandle* handle);

/* ---- File operations for the shell -------------------------------------------------------- */

/* Renames old_path to new_path, replacing an existing target; a link is moved itself. Both
 * paths must be absolute and clean; each is reached from its parent folder opened without
 * following links, and the item's identity is compared just before the rename. 0 on success,
 * -1 on any failure. */
VORPANE_API int32_t engine_rename(const char* old_path, const char* new_path);

/* Removes a file or a link (never a folder; a link to a folder goes, its target stays). The path
 * must be absolute and clean; the entry is unlinked from its parent folder opened without
 * following links, once its identity was compared again. 0 on success, -1 on any failure. */
VORPANE_API int32_t engine_remove(const char* path);

/* Writes length bytes as the whole contents of path, through a temporary file of this writer's
 * own beside it ("<path>.<pid>.<random>.partial"), a flush and a rename. A path that names
 * something other than a regular file (a device, a pipe, a folder, or a link, which is never
 * followed) is refused and left as it was. Answers 0 written, -1 refused so (21, EISDIR, for a
 * folder), or the system's error number (errno) of another failure; on any failure the file at path
 * keeps its previous contents. */
VORPANE_API int32_t engine_write_file(const char* path, const char* bytes, uint64_t length);

/* Sets the function told every failure to read or write the program's own files (the results
 * files, the roots files, the removal logs, the disk-space history), each as one line of text
 * naming the file and the system's reason; NULL drops them. It may be called from any thread. */
VORPANE_API void engine_set_file_fault_sink(void (*sink)(const char* text));

/* Sets the function told each entry a scan leaves out because its name is one this program's
 * removals set entries aside under (".vorpane-aside-…", ".vorpane-probe-…"): its absolute path,
 * once per scan, so that the application can name it in its log; NULL drops them. The sink is
 * called from the scan's own threads. */
VORPANE_API void engine_set_left_out_sink(void (*sink)(const char* path));

/* Removes from folder the temporary files that saves of this program left and that no running
 * writer will finish (a writer no longer running, or older than a day). Answers how many went. */
VORPANE_API uint64_t engine_remove_stale_partials(const char* folder);

/* ---- Moving files to the Trash ------------------------------------------------------------ */

/* One item handed to the Trash: the engine has opened its parent folder without following any
 * link on the way and checked that name there is still the file or folder it examined (dev and
 * ino). The move must be made relative to parent_fd (an OS descriptor, valid during the call,
 * not to be closed), and only while name is still that very entry. */
typedef struct TrashItem {
  const char* path; /* the item's absolute, clean UTF-8 engine path: where it came from */
  int32_t parent_fd;
  const char* name; /* its name in the parent folder */
  uint64_t dev;
  uint64_t ino;
  uint8_t moved; /* 0 when handed over; the callback sets 1 for each item it moved */
} TrashItem;

/* The shell's function that moves a batch of items to the Trash of their own file system, never
 * copying. items: count items (at most 200). Answers 0 when every item was moved; -1 when one
 * was not, with `moved` telling which were and the reason written into err (err_len bytes,
 * NUL-terminated) when err is not NULL. The callback keeps none of the pointers or
 * descriptors. */
typedef int32_t (*TrashCallback)(void* user_data, TrashItem* items, uint64_t count, char* err,
                                 uint64_t err_len);

/* The rule every path a removal or move request names must pass: absolute and lexically clean
 * (no empty, "." or ".." component, no trailing "/."; one trailing "/" is allowed). NULL when
 * the path passes, else the refusal text (static). A NULL path is refused. Any thread. */
VORPANE_API const char* engine_removal_path_refusal(const char* path);

/* The bytes of the path a request names. text (text_len bytes, NULs allowed) is the path's exact
 * form or a text. The exact form is the one in which answers carry a path whose shown text holds
 * U+FFFD: its bytes, with each byte of an ill-formed UTF-8 sequence and of a U+FFFD character
 * written as a NUL and two lower-case hexadecimal digits (80 to ff); it names exactly those bytes.
 * A text holding U+FFFD is looked up component by component: a component holding it names the one
 * entry of its folder shown as it (invalid sequences repaired), and stays as written when none is;
 * flags bit 0 takes the last component as written (an item to be made). Answers 0 with the path in
 * out (NUL-terminated, *length its bytes; never longer than text), 1 when a component is shown by
 * two or more entries, 3 when out is too small, -1 on a NULL argument or without memory. A text
 * holding a NUL that begins no escape names no item and is answered as written. Any thread. */
VORPANE_API int32_t engine_request_path(const char* text, uint64_t text_len, uint32_t flags,
                                        char* out, uint64_t out_size, uint64_t* length);

/* Whether the file browser must leave the item at path alone: the protected test of the results
 * sessions (home, the user's own locations, the temporary-folder waiver for build output) on
 * path and on the real path of its parent joined with its last component, so no link on the way
 * leads around it. folder set tests a folder (in, or holding, a protected location). home (NULL:
 * no home tests) and the count user_paths are read during the call only. Answers 0 not
 * protected, 1 protected, -1 when path is NULL or not absolute and clean. Any thread. */
VORPANE_API int32_t engine_browser_protected(const char* path, uint8_t folder, const char* home,
                                             const char* const* user_paths, uint64_t count);

/* Opens the folder at an absolute, clean path without following a link anywhere on the way:
 * an OS descriptor for *at calls (not for listing) that the caller closes, or -1 with the
 * system's error number in *error (ELOOP when a link is on the way). Any thread. */
VORPANE_API int32_t engine_open_folder_no_links(const char* path, int32_t* error);

/* The kinds of answer of the Trash and file-browser entries below (engine_trash_path and
 * engine_browser_*): each answers one kind and, when given a BrowserAnswer, fills it with what
 * the kind names. */
enum {
  ENGINE_BROWSER_DONE = 0,         /* done */
  ENGINE_BROWSER_SYSTEM_ERROR = 1, /* a system call failed: its error number in `error` (ENOENT
                                    * when the item is missing or is no longer the item that
                                    * was checked) */
  ENGINE_BROWSER_UNCLEAN = 2,      /* the path is not absolute and clean: `reason` */
  ENGINE_BROWSER_REFUSED = 3,      /* protected, or is or holds a mount point: `reason` */
  ENGINE_BROWSER_TRASH_REFUSED = 4 /* the Trash refused it: the callback's text in err */
};

/* What a Trash or file-browser entry says beside its kind. Filled whatever the kind (fields the
 * kind does not name are 0 and NULL). */
typedef struct BrowserAnswer {
  int32_t error;      /* ENGINE_BROWSER_SYSTEM_ERROR: the system's error number (errno) */
  const char* reason; /* ENGINE_BROWSER_UNCLEAN, ENGINE_BROWSER_REFUSED: a static text */
  uint8_t target;     /* engine_browser_move: 1 when the answer is about `to`, not `from` */
} BrowserAnswer;

/* Moves the one item at path (absolute and clean) to the Trash through callback: its parent
 * folder is opened without following links and the entry handed over with the dev and ino it
 * has then. Answers ENGINE_BROWSER_DONE moved; ENGINE_BROWSER_TRASH_REFUSED when the callback
 * refused it (its text in err); ENGINE_BROWSER_SYSTEM_ERROR with the system's error number in
 * answer->error when the item could not be reached (ENOENT when it is missing, EINVAL for a
 * path that is refused or a NULL argument), err untouched. answer may be NULL. Never deletes. */
VORPANE_API int32_t engine_trash_path(const char* path, TrashCallback callback, void* user_data,
                                      char* err, uint64_t err_len, BrowserAnswer* answer);

/* What the file browser's moves, renames and deletes never take from its place, beyond the
 * system's own places: home (NULL: no home tests) and the count user_paths, the user's own
 * protected locations. Read during the call only. */
typedef struct BrowserGuard {
  const char* home;
  const char* const* user_paths;
  uint64_t count;
} BrowserGuard;

/* An item held for taking it from its place: its real parent folder opened without following a
 * link (an OS descriptor for *at calls that the caller closes) and the entry as it was checked. */
typedef struct BrowserSource {
  int32_t parent_fd;
  uint64_t dev;
  uint64_t ino;
  uint8_t folder; /* a folder, not a link to one */
} BrowserSource;

/* The one rule for an item the file browser takes from its place (moved, renamed, deleted or put
 * in the Trash): the path passes engine_removal_path_refusal; its parent folder is resolved to
 * its real path once and opened there without following any link, so an item reached through a
 * linked folder is acted on in the real folder; the protected test (as engine_browser_protected)
 * runs on the path and on that real path; an item that is a mount point, or a folder that holds
 * one (mount ids and the mount table, not the device alone), is refused. Answers
 * ENGINE_BROWSER_DONE with *out filled, ENGINE_BROWSER_SYSTEM_ERROR, ENGINE_BROWSER_UNCLEAN or
 * ENGINE_BROWSER_REFUSED, with what it names in *answer (when answer is not NULL; EINVAL for a
 * NULL path or out). Any thread. */
VORPANE_API int32_t engine_browser_source(const char* path, const BrowserGuard* guard,
                                          BrowserSource* out, BrowserAnswer* answer);

/* Deletes the item at path under the rule of engine_browser_source: to the Trash through
 * callback (use_trash set; the item's real path is handed over) or permanently (a file or a
 * link, never a folder: EISDIR). Answers as engine_browser_source, or
 * ENGINE_BROWSER_TRASH_REFUSED with the callback's text in err. */
VORPANE_API int32_t engine_browser_delete(const char* path, const BrowserGuard* guard,
                                          uint8_t use_trash, TrashCallback callback,
                                          void* user_data, char* err, uint64_t err_len,
                                          BrowserAnswer* answer);

/* Renames from to to, replacing an existing target, with from held under the rule of
 * engine_browser_source; to must be absolute and clean, its folder is reached the same way and
 * what is there must not be protected. Answers as engine_browser_source, with answer->target set
 * when the answer is about to (not clean, its folder not reached, or protected); a failed rename
 * is ENGINE_BROWSER_SYSTEM_ERROR with its error number, and a source that is no longer the item
 * that was held is ENOENT. */
VORPANE_API int32_t engine_browser_move(const char* from, const char* to, const BrowserGuard* guard,
                                        BrowserAnswer* answer);

/* ---- Results sessions ---------------------------------------------------------------------- */

/* An open results file with its roots, removed paths and protected lists. The caller serializes
 * every call on one session. Text answers are owned by the session and valid until its next
 * call; NULL answers leave the reason in results_last_message. */
typedef struct ResultsSession ResultsSession;

/* The shape shared by the JSON query entries on a session: an answer owned by the session and
 * valid until its next call, or NULL with the reason in results_last_message. */
typedef const char* (*EngineQueryFn)(ResultsSession* session, const char* query);

/* Opens the results file at path. roots: a JSON array of strings (the scan's roots; they are
 * written beside the file and the removed-path log starts afresh), or NULL to restore an earlier
 * session (roots read from beside the file, else derived from it; the removed-path log is
 * loaded). The file is read whole into memory the session owns: changing, truncating or
 * removing it afterwards does not affect the session. NULL when the file cannot be opened or is
 * not a valid results file. */
VORPANE_API ResultsSession* results_open(const char* path, const char* roots);

/* Frees the session. NULL does nothing. No other call may use it at the same time or after. */
VORPANE_API void results_close(ResultsSession* session);

/* The session's last message, or NULL. Valid until the message is replaced or the session is
 * closed; read it right after a NULL answer. */
VORPANE_API const char* results_last_message(const ResultsSession* session);

/* ---- Protected locations -------------------------------------------------------------------- */

/* Sets the user's protected locations: a JSON array of absolute paths. 0, or -1 with the reason
 * in the session's message (the previous list stays in force). */
VORPANE_API int32_t engine_set_protected_locations(ResultsSession* session, const char* json);

/* Replaces the home folder the rules protect (an absolute path). 0, or -1. */
VORPANE_API int32_t engine_set_home(ResultsSession* session, const char* path);

/* Everything the rules protect by name: {"system":[..],"home":[..],"stores":[..],
 * "packages":[..],"user":[..]}. Valid until the session's next call; NULL on failure. */
VORPANE_API const char* engine_protected_locations(ResultsSession* session);

/* ---- Content digests ---------------------------------------------------------------------- */

/* Hashes the whole content of the regular file at path (links followed) into out, 32 bytes:
 * BLAKE3, or SHA-256 when bit 0 of flags is set. Answers 0, or -1 when path or out is NULL or
 * the file cannot be read (out is then untouched). Reports no progress and cannot be cancelled.
 * Any thread. */
VORPANE_API int32_t engine_hash_file(const char* path, uint32_t flags, uint8_t* out);

/* ---- Results views -------------------------------------------------------------------------- */
/* Every view answers a NUL-terminated compact JSON text owned by the session and valid until the
 * session's next call, or NULL with the reason in results_last_message (a NULL session or query
 * answers NULL and sets nothing). */

/* One page of duplicate groups: query {"sort","limit","offset","filters","bulk","keep"} (every
 * member optional); answer {"rows":[...],"total":N,"offset":N}. */
VORPANE_API const char* engine_get_groups(ResultsSession* session, const char* query);

/* The scan's figures and the bytes deleting duplicates and redundant folders would free. */
VORPANE_API const char* engine_results_summary(ResultsSession* session);

/* {"count":N,"needs_rescan":bool}: the paths removed since the scan. */
VORPANE_API const char* engine_removed_status(ResultsSession* session);

/* One page of identical folder sets: query {"sort","limit","offset","filters"}; answer
 * {"rows":[...],"total":N,"offset":N}. */
VORPANE_API const char* engine_get_identical_sets(ResultsSession* session, const char* query);

/* The folder entries of every live member of the set at index (a JSON array). */
VORPANE_API const char* engine_get_set_members(ResultsSession* session, uint64_t index);

/* One page of overlapping folder pairs, in the file's order: query as for the sets (sort
 * ignored); answer {"rows":[...],"total":N,"offset":N}. */
VORPANE_API const char* engine_get_overlaps(ResultsSession* session, const char* query);

/* Groups, sets or overlaps broken down by location, name or type: query
 * {"kind","by","limit","filters"}; answer {"base":...,"facets":[...],"total":N}. */
VORPANE_API const char* engine_get_facets(ResultsSession* session, const char* query);

/* What removing the copies the default keep rules do not keep, from the groups matching a
 * filters object, would remove: {"groups":N,"files":N,"bytes":N}. */
VORPANE_API const char* engine_bulk_summary(ResultsSession* session, const char* filters);

/* The plan of a bulk removal: query {"filters" (required),"keep","excluded","under","limit"};
 * answer {"groups","files","bytes","locked","untouched","from":{facets of the folders}}. */
VORPANE_API const char* engine_bulk_plan(ResultsSession* session, const char* query);

/* ---- Reports and export ------------------------------------------------------------------ */

/* The plain-text duplicates report: query {"units","utc_offset","groups","sets","overlaps"}
 * (every member optional); answer {"text":...,"file_name":...}. Refused for the results of a
 * disk-space scan. */
VORPANE_API const char* engine_duplicates_report(ResultsSession* session, const char* query);

/* Writes the duplicate groups (paths removed since the scan left out) to the file at path as
 * "json", "csv" or "html", through "<path>.partial" and a rename. Answers 0 when the file was
 * written completely, -1 otherwise (the reason in results_last_message; a NULL argument sets
 * none). The open results file itself is never written over. */
VORPANE_API int32_t export_results(ResultsSession* session, const char* format, const char* path);

/* ---- Deleting selected duplicates ------------------------------------------------------------ */

/* Deletes the duplicates a selection names: {"rule": null | {"filters":{..},"keep":{..},
 * "excluded":[paths]}, "extra":[paths]} (every key optional; a key given twice or a value of the
 * wrong kind is refused). Paths of extra and excluded that are not absolute and clean are refused
 * (see engine_removal_path_refusal; a refused excluded path leaves the rule's choice out). Every
 * group keeps one intact copy; each target is checked again first (size and modification time
 * for the Trash, size and content digest for a permanent delete, the digest read from the
 * descriptor whose file is then unlinked) and removed relative to its parent folder, opened
 * without following a link, only while it is still the entry that was checked.
 * Bit 0 of use_trash: move to the Trash through callback (user_data handed to it unchanged), else
 * delete permanently. Answers {"deleted","freed_bytes","skipped_changed","failed_count","failed",
 * "cancelled","needs_rescan"}, owned by the session and valid until its next call, or NULL with
 * the reason in results_last_message. Runs on the calling thread; no other call on the session
 * may run meanwhile, except engine_delete_progress and engine_cancel_delete. */
VORPANE_API const char* engine_delete_duplicates(ResultsSession* session, const char* selection,
                                                 uint32_t use_trash, TrashCallback callback,
                                                 void* user_data);

/* The record of a delete progress poll: running is 1 while a removal runs on the session; done
 * and total count its targets (kept after it ends until the next one starts). */
typedef struct DeleteProgress {
  uint8_t running;
  uint64_t done;
  uint64_t total;
} DeleteProgress;

/* Fills *out with the session's removal progress. Any thread, at any time; NULL does nothing. */
VORPANE_API void engine_delete_progress(const ResultsSession* session, DeleteProgress* out);

/* Asks the session's running removal to stop at its next group (a request made while none runs
 * stops the next one). Any thread, at any time; NULL does nothing. */
VORPANE_API void engine_cancel_delete(ResultsSession* session);

/* Asks every removal of the process to stop, now and until the process ends (a removal that starts
 * later stops before its first item): each finishes or puts back the item it is on (what is left
 * of a folder goes back under its name) and answers as cancelled. Any thread, at any time. */
VORPANE_API void engine_stop_removals(void);

/* The number of removals running in the process. Any thread, at any time. */
VORPANE_API uint32_t engine_removals_running(void);

/* 1 once engine_stop_removals was called (the process is ending its removals), else 0. Any
 * thread, at any time. */
VORPANE_API uint32_t engine_removals_stopping(void);

/* The folder (among the program's own files) where each removal records the entries it sets
 * aside, written and synced before each rename; NULL or "" records none. Call once at start. */
VORPANE_API void engine_set_aside_journal(const char* folder);

/* What engine_restore_set_aside tells of an entry (or of a record). */
enum {
  ASIDE_BACK = 0,              /* back under its name */
  ASIDE_NAME_TAKEN = 1,        /* stays set aside: its name was taken meanwhile */
  ASIDE_FOLDER_AWAY = 2,       /* stays set aside and recorded: its folder cannot be reached (its
                                * volume is away); put back once it can be */
  ASIDE_RECORD_UNREADABLE = 3, /* a record of entries set aside that could not be read in full
                                * (path is the record's own; aside is NULL): left as it is */
};

/* Told of each entry engine_restore_set_aside dealt with: state (ASIDE_*), path, where it belongs
 * (NUL-terminated UTF-8 engine path), and aside, NULL when it is back under its name, else where
 * it lies. */
typedef void (*AsideNotice)(void* user_data, uint32_t state, const char* path, const char* aside);

/* Puts back under its own name every entry that a removal which did not finish left set aside
 * (recorded in the journal folder, not held by a running removal); an entry whose name was taken
 * meanwhile stays set aside, one whose folder cannot be reached stays recorded for a later call,
 * and a record that cannot be read in full (not a regular file of the user's own, too large, a
 * read error, a line that is none of the program's) is left as it is. notice (may be NULL) is
 * called for each, with user_data unchanged. Any thread; run it before any scan or removal. */
VORPANE_API void engine_restore_set_aside(AsideNotice notice, void* user_data);

/* ---- Removing duplicate folders -------------------------------------------------------------- */

/* Removes whole folders that have a surviving copy elsewhere. folders: a JSON array of
 * {"path": folder, "bytes": size the scan saw (credited when removed), "keepers": [folders that
 * hold the surviving copy, preferred first]} (every key optional; a key given twice or a value of
 * the wrong kind is refused). Bit 0 of use_trash: move each folder to the Trash through callback
 * (one folder per call, user_data handed to it unchanged; no keeper needed), else delete it
 * permanently, only after a keeper was proved to hold the same files with the same contents; the
 * permanent removal deletes only the entries that comparison examined, each only while it, and
 * its copy in the keeper, is unchanged since (identity, type, size, modification and change
 * times), never follows a link and never enters another file system or mount (entries that came
 * later or changed stay, under the folder's name, and the answer says so, counting each changed
 * one in skipped_changed; a stop inside a folder puts back what is left of it). A
 * folder whose path is not absolute and clean, that is protected, reached through a link, the
 * same folder as a keeper, or not a real folder is refused; one that is no longer the folder
 * examined when its removal starts counts as changed. Answers the same record as
 * engine_delete_duplicates, owned by the session and valid until its next call, or NULL with the
 * reason in results_last_message. Runs on the
 * calling thread, checks the cancel request between folders; no other call on the session may run
 * meanwhile, except engine_delete_progress and engine_cancel_delete. */
VORPANE_API const char* engine_remove_folders(ResultsSession* session, const char* folders,
                                              uint32_t use_trash, TrashCallback callback,
                                              void* user_data);

/* Moves files and folders of an open disk-space results session to the Trash through callback
 * (at most 200 items per call, user_data handed to it unchanged); never deletes. items:
 * {"items":[{"kind":"file"|"dir","id":number the disk-space views answered}]}, at most 10000
 * items (a key given twice, a missing key or a value of the wrong type is refused; unknown keys
 * are skipped). Each item is looked up in the results and checked again: still what the scan saw
 * (a file's size and modification time, a real folder), not protected, not a scanned root, not
 * reached through a link, and for a folder no mount point at or below it (as the scan recorded
 * it, or in the mount table now); what a chosen folder holds goes with it and is not counted
 * again. Answers the same record as engine_delete_duplicates, owned by the session and valid
 * until its next call, or NULL with the reason in results_last_message. Runs on the calling
 * thread, checks the cancel request between items; no other call on the session may run
 * meanwhile, except engine_delete_progress and engine_cancel_delete. */
VORPANE_API const char* engine_space_trash(ResultsSession* session, const char* items,
                                           TrashCallback callback, void* user_data);

/* ---- Disk-space queries ---------------------------------------------------------------------- */
/* Each answers a NUL-terminated compact JSON text owned by the session and valid until the
 * session's next call, or NULL with the reason in results_last_message (a NULL argument answers
 * NULL and sets nothing). Items removed since the scan are left out of every figure and list. On
 * the results of a duplicate scan they answer NULL with "these results are not a disk-space
 * scan". */

/* The scan's summary: {"roots","generated_at","scan_time_ns","volume","files","dirs","bytes",
 * "logical","dataless_files","dataless_logical","hard_links","excluded","errors",
 * "incomplete_dirs","removed_count","removed_bytes","skipped","types"}. */
VORPANE_API const char* engine_space_overview(ResultsSession* session);

/* One folder's contents, or the whole scan's roots: query {"node","path","by","limit",
 * "per_group","nested_limit","depth","offset","group"} (every member optional; "node" wins over
 * "path"; with neither, a scan of one root lists that root); answer {"node","types","trail","by",
 * "groups"}. */
VORPANE_API const char* engine_space_children(ResultsSession* session, const char* query);

/* The largest files or folders below a folder, or of the whole scan: query {"node","path","kind"
 * ("files" or "folders"),"type","limit"} (every member optional; at most 200 items); answer
 * {"kind","items"}. A folder holding nine tenths or more of its bytes in one subfolder is left
 * out of the folders. */
VORPANE_API const char* engine_space_largest(ResultsSession* session, const char* query);

/* What the scan skipped below a folder, or in the whole scan, a page at a time: query {"node",
 * "path","reason","offset","limit"} (every member optional; at most 500 items); answer {"items",
 * "total","offset"}. */
VORPANE_API const char* engine_space_skipped(ResultsSession* session, const char* query);

/* Clean-up suggestions below a folder, or in the whole scan: query {"node","path","now",
 * "stale_days","stale_min_bytes","limit"} (every member optional); answer {"stale_days",
 * "stale_min_bytes","kinds"} with the kinds "build_output", "caches", "partial_downloads" and
 * "stale_large_files" in that order, each {"key","count","bytes","items"}. Reads the disk only to
 * check a folder's cache tag. */
VORPANE_API const char* engine_space_suggest(ResultsSession* session, const char* query);

/* Records the open disk-space scan in its volume's history file "<folder>/space-history-<16 hex
 * digits>.json" (named after the hash of the volume's mount text; the newest 30 scans are kept,
 * and a scan already recorded is not written again) and compares it with the latest earlier scan
 * of the same roots. folder must be absolute; trailing "/" are dropped; no folder is created. A
 * history file that exists but cannot be read is left as it is, and one that cannot be written
 * keeps what it held; neither fails the call. Answer {"mount","current","previous","entries",
 * "growth","shrink"}, owned by the session and valid until its next call. */
VORPANE_API const char* engine_space_history(ResultsSession* session, const char* folder);

/* The plain-text Disk Space Report of a folder, or of the whole scan: query {"node","path","type",
 * "contents","folders","files","units","utc_offset","volume_name"} (every member optional; at
 * most 500 contents, 200 folders and 200 files); answer {"text","file_name"}, owned by the session
 * and valid until its next call, or NULL with the reason in results_last_message ("report query
 * is not valid JSON" for a query it cannot read; for a number beyond its member's range, the
 * sentence that names the member and the range, as every query entry answers it). Names in the
 * text show their control characters escaped. It shows what the disk-space queries answer for
 * the same folder. */
VORPANE_API const char* engine_space_report(ResultsSession* session, const char* query);

/* ---- Build output ------------------------------------------------------------------------ */

/* Looks for build output and caches of development tools below the query's roots and answers the
 * "vorpane-clean/1" report: a JSON text indented by two spaces, ending with a line feed, owned by
 * the handle and valid until its next answer (engine_clean_scan, engine_clean_trash) or
 * engine_handle_free. query: {"roots":[..] (at least one), "main_roots":[..], "older_s":N
 * (default 86400; below 601 becomes 600), "threads":N} (unknown keys skipped; a key given twice
 * or a value of the wrong type is refused). Paths go through the engine path form. The findings
 * stay in the handle for engine_clean_trash until the next scan on it (a scan that fails after its
 * query was accepted leaves none) or engine_handle_free. NULL with the reason in
 * engine_last_message: "no query was given", "build output query is not valid JSON", "no folders
 * were given to look in", "the scan was cancelled", "the scan failed: <error name>", "out of
 * memory". Runs on the calling thread (git runs as child processes, one at a time); poll it with
 * engine_progress (phases 1 to 5, then ENGINE_PHASE_DONE) and stop it with engine_cancel, which
 * every stage honours. A cancel asked for before the call stays asked for; the cancel is cleared
 * when the call ends. */
VORPANE_API const char* engine_clean_scan(EngineHandle* handle, const char* query);

/* Moves build folders of the handle's last engine_clean_scan findings to the Trash through
 * callback, one folder per call (user_data handed to it unchanged). query: {"paths":[..]}, each
 * path exactly as the report wrote it. Every folder is checked again first: a build folder of
 * the findings, eligible at the scan, still build output under the rules, still the folder that
 * was scanned and eligible now, not used by a running program; it is handed over relative to its
 * parent folder opened without following links, while it is still that folder. Answers the
 * compact JSON {"moved":[{"path","bytes","trashed_as"}],"skipped":[{"path","bytes","reason"}],
 * "bytes_moved":N,"note":text or null} (note: processes the in-use check could not examine), owned
 * by the handle and valid until its next answer; the findings keep it as their trash result.
 * Without a callback nothing is moved ("the Trash is not supported on this platform"). NULL with
 * the reason in engine_last_message: "no folders were given to move", "there is no build output
 * scan to move from", "folder list is not valid JSON", "out of memory". engine_cancel skips every
 * folder not yet handed over ("the move was cancelled"). */
VORPANE_API const char* engine_clean_trash(EngineHandle* handle, const char* query,
                                           TrashCallback callback, void* user_data);

#ifdef __cplusplus
}
#endif

#endif /* VORPANE_ENGINE_H_ */
