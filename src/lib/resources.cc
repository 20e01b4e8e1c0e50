// The per-web-view resource tables.
#include "lib/resources.h"

namespace vorpane::shell {

// Hands out ids for shared objects, one table per window label. The type stored by add_entry is
// compared again in find_entry, which makes the static cast in ResourceTable::get valid.
std::string invalid_resource_text(uint32_t id) {
  return "The resource id " + std::to_string(id) + " is invalid.";
}

std::optional<uint32_t> ResourceTable::add_entry(std::type_index type,
                                                 std::shared_ptr<const void> object) {
  const std::lock_guard lock(mutex_);
  // Zero marks a full table: once 4294967295 is handed out, later additions get nothing and are
  // not stored.
  if (next_id_ == 0) return std::nullopt;
  const uint32_t id = next_id_;
  entries_.emplace(id, Entry{type, std::move(object)});
  // Ids are never reused: after the last one the table takes nothing more.
  next_id_ = id == UINT32_MAX ? 0 : id + 1;
  return id;
}

std::shared_ptr<const void> ResourceTable::find_entry(std::type_index type, uint32_t id) const {
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.type != type) return nullptr;
  return it->second.object;
}

ResourceTable& WebViewResources::table(std::string_view label) {
  const std::lock_guard lock(mutex_);
  auto it = tables_.find(label);
  if (it == tables_.end()) {
    // The lock covers only finding or making the table; its entries are guarded by the table's own
    // mutex.
    it = tables_.emplace(std::string(label), std::make_unique<ResourceTable>()).first;
  }
  return *it->second;
}

}  // namespace vorpane::shell
