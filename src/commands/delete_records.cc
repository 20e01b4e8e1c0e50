// Reading and writing the delete commands' records.
#include "commands/delete_records.h"

namespace vorpane::shell {

// Turns the JSON of a bulk selection or a folder delete into a struct, and writes such structs out
// again as request text. A reader starts from a default-built record and hands read_record a table
// of setters that fill it by reference, so a key that is absent keeps its default. Filters and
// keep rules go through the views' own readers and writers.
BulkSelection read_bulk_selection(const Json& v) {
  BulkSelection out;
  // The order of the entries is the order of the values when the record comes as an array, so
  // reordering them changes how such input is read.
  const FieldSpec fields[] = {
      {"filters", true, [&](const Json& x) { out.filters = views::read_filters(x); }},
      {"excluded", false, [&](const Json& x) { out.excluded = read_string_list(x); }},
      {"keep", false, [&](const Json& x) { out.keep = views::read_keep_spec(x); }},
  };
  read_record(v, "BulkSelection", fields);
  return out;
}

FolderDeleteRecord read_folder_delete(const Json& v) {
  FolderDeleteRecord out;
  const FieldSpec fields[] = {
      {"path", true, [&](const Json& x) { out.path = read_string(x); }},
      {"keepers", true, [&](const Json& x) { out.keepers = read_string_list(x); }},
      {"bytes", false, [&](const Json& x) { out.bytes = read_unsigned(x, "u64", ~uint64_t{0}); }},
  };
  read_record(v, "FolderDelete", fields);
  return out;
}

std::vector<FolderDeleteRecord> read_folder_delete_list(const Json& v) {
  return read_list<FolderDeleteRecord>(v, read_folder_delete);
}

std::string delete_duplicates_request(const std::optional<BulkSelection>& selection,
                                      const std::vector<std::string>& extra) {
  Json out = Json::object();
  if (selection) {
    Json rule = Json::object();
    rule["filters"] = views::to_json(selection->filters);
    rule["excluded"] = selection->excluded;
    rule["keep"] = views::to_json(selection->keep);
    out["rule"] = std::move(rule);
  } else {
    out["rule"] = nullptr;
  }
  out["extra"] = extra;
  return out.dump();
}

std::string folder_delete_request(const std::vector<FolderDeleteRecord>& items) {
  // Starts as an array, so an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const FolderDeleteRecord& item : items) {
    Json one = Json::object();
    one["path"] = item.path;
    one["keepers"] = item.keepers;
    one["bytes"] = item.bytes;
    out.push_back(std::move(one));
  }
  return out.dump();
}

}  // namespace vorpane::shell
