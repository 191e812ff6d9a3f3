/*
 * Decides whether the program's own folder may receive output files. A folder inside one of the
 * fixed system roots, the root itself, or any entry of PATH is refused, and so is a folder this
 * process cannot write. Comparison is on the text only, with trailing slashes dropped on both
 * sides.
 */
#include "app/batch/program_folder.h"

#include <cstdlib>

#include "runtime/files.h"

namespace {

// The size > 1 test keeps a lone "/", so "/" and "///" both become "/" rather than empty.
std::string_view WithoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Whether path is folder or inside it.
bool IsInside(std::string_view path, std::string_view folder) {
  // The '/' test keeps "/usrlocal" from counting as inside "/usr".
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

bool IsSystemFolder(std::string_view folder, std::string_view searchPath) {
  const std::string_view path = WithoutTrailingSlash(folder);
  for (const std::string_view system : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/opt", "/snap", "/etc", "/boot"}) {
    if (IsInside(path, system)) return true;
  }
  // The root counts as a system folder, but folders under it other than the listed roots do not.
  if (path == "/") return true;
  while (!searchPath.empty()) {
    const std::size_t colon = searchPath.find(':');
    const std::string_view entry = WithoutTrailingSlash(searchPath.substr(0, colon));
    // An empty entry is the current folder, which is no program's folder.
    if (!entry.empty() && entry == path) return true;
    // With no colon left, the last entry was just read and the loop ends. "a::b" yields an empty
    // middle entry, which is skipped.
    searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
  }
  return false;
}

std::optional<Text> ProgramFolderForFiles(const Text& programFolder) {
  const char* searchPath = std::getenv("PATH");
  if (IsSystemFolder(programFolder, searchPath ? searchPath : "")) return std::nullopt;
  if (!CheckFolderWritable(programFolder)) return std::nullopt;
  return programFolder;
}
