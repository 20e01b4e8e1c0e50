// The resource table of each web view: native objects a plugin command keeps for a page and
// names by an unsigned 32-bit id, which the page hands back to later commands. A lookup
// answers the object only when it is of the type the command expects, and the command then
// holds its own reference, so nothing it looked up can go away under it. Resources are never
// removed; they live as long as the process.
//
// Thread notes: every member may be called from any thread; the table's lock is held only for
// one lookup or one addition.
#ifndef VORPANE_SHELL_LIB_RESOURCES_H_
#define VORPANE_SHELL_LIB_RESOURCES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace vorpane::shell {

// "The resource id ID is invalid.": a lookup of an id that is absent or of another type.
std::string invalid_resource_text(uint32_t id);

// The refusal when every id of a table is taken.
inline constexpr const char* kResourceTableFull =
    "the resource table of this window is full; restart vorpane";

class ResourceTable {
 public:
  // Keeps the resource and answers its new id; nothing when no id is left.
  template <typename T>
  std::optional<uint32_t> add(std::shared_ptr<const T> resource) {
    return add_entry(typeid(T), std::move(resource));
  }

  // The resource under id when it is a T; null when the id is unknown or names another type.
  template <typename T>
  std::shared_ptr<const T> get(uint32_t id) const {
    return std::static_pointer_cast<const T>(find_entry(typeid(T), id));
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<const void> object;
  };
  std::optional<uint32_t> add_entry(std::type_index type, std::shared_ptr<const void> object);
  std::shared_ptr<const void> find_entry(std::type_index type, uint32_t id) const;

  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;  // guarded by mutex_
  uint32_t next_id_ = 1;                         // guarded by mutex_; 0 once every id is taken
};

// The tables of all web views, by the label of their window.
class WebViewResources {
 public:
  // The table of the web view, made empty on first use. The reference stays valid for the
  // life of this object.
  ResourceTable& table(std::string_view label);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ResourceTable>, std::less<>> tables_;  // guarded
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_RESOURCES_H_
