// vorpane-engine: drives the engine's C entries from the command line, for developers and for
// scripted checks. Each subcommand is one row of the table in main().
//
//   vorpane-engine save [--space] --out FILE [--threads N] [--analyze-dirs] [--sha256]
//                       [--min-size B] [--no-hidden] ROOT...
//     Runs one scan (duplicates, or disk space with --space) into a results file.
//
//   vorpane-engine compare A B
//     Prints the JSON folder comparison of two folders.
//
//   vorpane-engine query FILE ENTRY [JSON]
//     Opens the results file (its roots read from beside it, or derived), prints the named
//     entry's answer, or its last message with exit code 1. space-history takes the folder of
//     the history files instead of JSON.
//   vorpane-engine compare FOLDER_A FOLDER_B
//     Prints the JSON folder comparison of the two folders.
//   vorpane-engine report [--threads N] [--analyze-dirs] [--sha256] [--min-size B] [--no-hidden]
//                         ROOT...
//     Scans the roots for duplicate files and prints the JSON duplicates report.
//   vorpane-engine clean [--older S] [--main-root P]... ROOT...
//     Looks for build output below the roots and prints the "vorpane-clean/1" report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.h"
#include "clean_command.h"
#include "compare_command.h"
#include "report_command.h"
#include "save_command.h"
#include "session/query_records.h"
#include "vorpane/engine.h"

namespace {

struct SessionCloser {
  ResultsSession* s;
  ~SessionCloser() { results_close(s); }
};

// A results entry: the answer for the session, given the JSON argument (or NULL).
struct QueryEntry {
  const char* name;
  const char* (*call)(ResultsSession*, const char*);
  const char* default_json;  // used when no JSON is given; NULL: the entry takes none
};

// set-members takes the set's index as its argument.
const char* set_members(ResultsSession* s, const char* index) {
  char* end = nullptr;
  const unsigned long long i = std::strtoull(index, &end, 10);
  if (end == index || *end != '\0') return nullptr;
  return engine_get_set_members(s, i);
}

// export takes {"format":"json"|"csv"|"html","path":FILE} and answers {"written":FILE}.
const char* export_file(ResultsSession* s, const char* json) {
  using namespace vorpane::engine;
  std::string format, path;
  MemberReader members[] = {
      {"format", read_string_member, &format, true},
      {"path", read_string_member, &path, true},
  };
  JsonReader r(json);
  if (read_object(r, members, std::size(members)) != err::kOk || r.expect_end() != err::kOk) {
    std::fputs("export takes {\"format\":\"json|csv|html\",\"path\":FILE}\n", stderr);
    return nullptr;
  }
  if (export_results(s, format.c_str(), path.c_str()) != 0) return nullptr;
  static std::string answer;
  answer.clear();
  JsonWriter w(answer);
  w.begin_object().key("written").string(path).end_object();
  return answer.c_str();
}

// space-history takes the folder that holds the history files.
const char* space_history(ResultsSession* s, const char* folder) {
  if (folder == nullptr) {
    std::fputs("space-history takes the FOLDER of the history files\n", stderr);
    return nullptr;
  }
  return engine_space_history(s, folder);
}

const QueryEntry kQueryEntries[] = {
    {"groups", engine_get_groups, "{}"},
    {"sets", engine_get_identical_sets, "{}"},
    {"set-members", set_members, "0"},
    {"overlaps", engine_get_overlaps, "{}"},
    {"facets", engine_get_facets, "{}"},
    {"bulk-summary", engine_bulk_summary, "{}"},
    {"bulk-plan", engine_bulk_plan, "{\"filters\":{}}"},
    {"summary", [](ResultsSession* s, const char*) { return engine_results_summary(s); }, nullptr},
    {"removed-status", [](ResultsSession* s, const char*) { return engine_removed_status(s); },
     nullptr},
    {"duplicates-report", engine_duplicates_report, "{}"},
    {"export", export_file, "{\"format\":\"json\",\"path\":\"duplicates.json\"}"},
    {"space-overview", [](ResultsSession* s, const char*) { return engine_space_overview(s); },
     nullptr},
    {"space-children", engine_space_children, "{}"},
    {"space-largest", engine_space_largest, "{}"},
    {"space-skipped", engine_space_skipped, "{}"},
    {"space-suggest", engine_space_suggest, "{}"},
    {"space-history", space_history, nullptr},
    {"space-report", engine_space_report, "{}"},
};

int usage() {
  std::fputs(
      "usage: vorpane-engine query FILE ENTRY [JSON]\n"
      "entries:",
      stderr);
  for (const QueryEntry& e : kQueryEntries) std::fprintf(stderr, " %s", e.name);
  std::fputs("\n", stderr);
  return 2;
}

int run_query(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const QueryEntry* entry = nullptr;
  for (const QueryEntry& e : kQueryEntries) {
    if (std::strcmp(e.name, argv[1]) == 0) entry = &e;
  }
  if (entry == nullptr) return usage();
  ResultsSession* s = results_open(argv[0], nullptr);
  if (s == nullptr) {
    std::fprintf(stderr, "cannot open results file %s\n", argv[0]);
    return 1;
  }
  SessionCloser closer{s};
  const char* arg = argc == 3 ? argv[2] : entry->default_json;
  const char* answer = entry->call(s, arg);
  if (answer == nullptr) {
    const char* m = results_last_message(s);
    std::fprintf(stderr, "%s\n", m != nullptr ? m : "the entry gave no answer");
    return 1;
  }
  std::puts(answer);
  return 0;
}

struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);  // the arguments after the subcommand's name
};

const Subcommand kSubcommands[] = {
    {"query", run_query},       {"compare", compare_command}, {"save", save_command},
    {"report", report_command}, {"clean", clean_command},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Subcommand& c : kSubcommands) {
      if (std::strcmp(c.name, argv[1]) == 0) return c.run(argc - 2, argv + 2);
    }
  }
  std::fputs("usage: vorpane-engine SUBCOMMAND ...\nsubcommands:", stderr);
  for (const Subcommand& c : kSubcommands) std::fprintf(stderr, " %s", c.name);
  std::fputs("\n", stderr);
  return 2;
}
