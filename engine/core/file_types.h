// Folder classes and file types of the disk-space analysis. Every file of a disk-space scan gets
// one type category: from the class of the folder it lies in (application bundles, developer
// folders, system locations) or, in an ordinary folder, from its name's extension. Folder classes
// are decided once per folder while the size tree is built and inherited by everything below;
// they are not saved.
#ifndef VORPANE_ENGINE_CORE_FILE_TYPES_H_
#define VORPANE_ENGINE_CORE_FILE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorpane::engine {

enum class FolderClass : std::uint8_t {
  kNone = 0,          // files are typed by extension
  kApplications = 1,  // an application bundle or library: files are applications
  kDeveloper = 2,     // version-control stores, dependency and tool caches: files are code
  kSystem = 3,        // operating-system locations, caches and logs: files are system
};

enum class TypeCategory : std::uint8_t {
  kMedia = 0,
  kDocuments = 1,
  kCode = 2,
  kArchives = 3,
  kApplications = 4,
  kSystem = 5,
  kOther = 6,
};

inline constexpr std::size_t kTypeCategoryCount = 7;

// The class of a folder. name is the folder's path from its name start (the whole path for a
// root); parent_name is the parent folder's name, absent for a root. A folder below a classed
// parent takes the parent's class. Never fails.
FolderClass folder_class(std::string_view name, std::string_view path,
                         std::optional<std::string_view> parent_name, FolderClass parent_class);

// The category of a file (name: the part of its path after the last "/") in a folder of the given
// class. Never fails; other is the fallback.
TypeCategory file_type(std::string_view name, FolderClass folder);

// The category of an extension (without the dot, any letter case): other when it is not in the
// table or longer than 12 bytes.
TypeCategory extension_category(std::string_view extension);

// The category's name ("media" ... "other"); empty for a value outside the table.
std::string_view type_category_name(std::uint8_t category);
// The category with that name, exactly as written; nullopt for any other text.
std::optional<TypeCategory> type_category_from_name(std::string_view name);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_FILE_TYPES_H_
