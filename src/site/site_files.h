// Whole files read and written through the platform: every write lands beside its file and is
// renamed over it, so that a reader, or a build killed at any moment, sees the old file or the
// new one, never a part.
#ifndef ZOKNIT_SITE_SITE_FILES_H_
#define ZOKNIT_SITE_SITE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zoknit {

/// The whole content of a file into *bytes; false with *code set.
bool ReadWholeFile(const std::string& name, std::string* bytes, std::uint32_t* code);
/// Writes `bytes` into a new file beside `name`, then renames it over `name` (a link there is
/// replaced, not written through); false with *code set, and nothing left beside.
bool ReplaceFile(const std::string& name, std::string_view bytes, std::uint32_t* code);
/// Copies the file `from` over `to` in the same way, a block at a time.
bool CopyOver(const std::string& from, const std::string& to, std::uint32_t* code);
/// Makes every missing folder on the way to the file `name` (its directory part).
bool MakeParents(const std::string& name, std::uint32_t* code);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_SITE_FILES_H_
