// The POSIX search's look into one folder: the names that match a pattern's name part, found
// by reading the whole folder or, for a name without wildcards, by looking up each of its
// spellings, whichever costs less. POSIX builds only.
#ifndef ZOKNIT_PLATFORM_FOLDER_SEARCH_H_
#define ZOKNIT_PLATFORM_FOLDER_SEARCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zoknit {

/// How the names are found: as it pays, by reading the whole folder, or by looking up each
/// spelling of the name's ASCII letters in both cases where the folder allows it.
enum class FolderLook { kAsItPays, kRead, kLookUp };

/// True when 2^`letters` lookups cost less than reading a folder of `folder_size` bytes (its
/// st_size, a cheap measure of its entries).
bool LookupsPay(std::size_t letters, std::uint64_t folder_size);

/// The names in `folder` that `wanted` matches, unsorted, `.` and `..` among them when they
/// match: the same names whichever way they are found. False, with errno in *error, when the
/// folder can't be opened for reading. *used tells the way taken: a lookup that the folder
/// can't answer exactly (a file system that may fold names, an error other than ENOENT) reads
/// the folder instead.
bool FolderMatches(const std::string& folder, std::string_view wanted, FolderLook how,
                   std::vector<std::string>* names, int* error, FolderLook* used = nullptr);

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_FOLDER_SEARCH_H_
