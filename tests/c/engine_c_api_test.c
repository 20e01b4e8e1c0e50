/* Drives a handle's whole life through the public header, compiled as C against the shared
 * library: create, set every option, add roots and never-scan entries, read progress and the
 * current path, cancel, free; hash a file. Prints one closing line and exits non-zero on any
 * failure. */
#include <stdio.h>
#include <string.h>

#include "vorpane/engine.h"

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    ++checks;                                                            \
    if (!(cond)) {                                                       \
      ++failures;                                                        \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                    \
  } while (0)

int main(int argc, char** argv) {
  EngineHandle* h = engine_handle_new();
  CHECK(h != NULL);
  if (h == NULL) return 1;

  engine_set_min_size(h, 10);
  engine_set_max_size(h, 1000);
  engine_set_threads(h, 4);
  engine_set_include_hidden(h, 0);
  engine_set_analyze_dirs(h, 1);
  engine_set_use_default_excludes(h, 1);
  engine_set_skip_credentials(h, 1);
  engine_set_mode(h, ENGINE_MODE_SPACE);
  engine_set_same_volume(h, 0);
  engine_set_skip_app_libraries(h, 0);
  engine_set_use_sha256(h, 1);
  engine_disable_identity_tracking(h);

  CHECK(engine_add_root(h, "/tmp/some/folder/") == 0);
  CHECK(engine_add_root(h, "d:\\Music\\") == 0);
  CHECK(engine_add_never_scan_path(h, "/tmp/some/folder/skip") == 0);
  CHECK(engine_add_never_scan_path(h, "C:/") == -1);
  CHECK(engine_add_never_scan_path(h, "Music/Old") == -1);
  CHECK(engine_add_never_scan_name(h, "node_modules") == 0);
  CHECK(engine_add_never_scan_name(h, "a/b") == -1);
  CHECK(engine_add_never_scan_name(h, "") == -1);

  EngineProgress p;
  memset(&p, 0xff, sizeof p);
  engine_progress(h, &p);
  CHECK(p.phase == ENGINE_PHASE_STARTING);
  CHECK(p.reserved == 0);
  CHECK(p.files_found == 0 && p.done == 0 && p.total == 0);
  CHECK(p.bytes_done == 0 && p.bytes_total == 0 && p.stalled_ms == 0);

  char buf[64];
  uint8_t truncated = 1;
  CHECK(engine_progress_path(h, buf, sizeof buf, &truncated) == 0);
  CHECK(truncated == 0);

  CHECK(engine_last_message(h) == NULL);
  engine_cancel(h);
  CHECK(strcmp(engine_version(), "0.1.0") == 0);
  CHECK(strncmp(engine_protected_names_json(), "[\".ssh\",", 8) == 0);

  /* Mode 2 has no one-shot run; a comparison of a folder that does not exist fails. */
  CHECK(engine_run(h) == NULL);
  CHECK(engine_run(NULL) == NULL);
  engine_set_mode(h, ENGINE_MODE_COMPARE);
  CHECK(engine_run(h) == NULL);
  CHECK(engine_last_message(h) == NULL);

  /* Build output: a refused query sets its reason; a move needs a scan on the handle first. */
  CHECK(engine_clean_scan(h, NULL) == NULL);
  CHECK(engine_last_message(h) != NULL &&
        strcmp(engine_last_message(h), "no query was given") == 0);
  CHECK(engine_clean_scan(h, "{\"roots\":[]}") == NULL);
  CHECK(engine_clean_trash(h, "{\"paths\":[]}", NULL, NULL) == NULL);
  CHECK(strcmp(engine_last_message(h), "there is no build output scan to move from") == 0);
  CHECK(engine_clean_scan(NULL, "{}") == NULL &&
        engine_clean_trash(NULL, "{}", NULL, NULL) == NULL);

  engine_handle_free(h);
  engine_handle_free(NULL);

  /* Digests: this program's own file hashes the same twice; a device is not a regular file. */
  uint8_t d1[32], d2[32];
  memset(d2, 0, sizeof d2);
  CHECK(argc >= 1 && engine_hash_file(argv[0], 0, d1) == 0);
  CHECK(argc >= 1 && engine_hash_file(argv[0], 0, d2) == 0 && memcmp(d1, d2, 32) == 0);
  CHECK(argc >= 1 && engine_hash_file(argv[0], 1, d2) == 0 && memcmp(d1, d2, 32) != 0);
  CHECK(engine_hash_file("/dev/null", 0, d1) == -1);

  /* Disk-space entries refuse a missing session. */
  CHECK(engine_space_history(NULL, "/tmp") == NULL);
  CHECK(engine_space_report(NULL, "{}") == NULL);

  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
