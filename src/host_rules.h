// The rules of the two hosts as plain code: separators and path terms, the name pattern of a
// search and its order, the ASCII case rules. Every host and the tests share this one copy.
#ifndef ZOKNIT_HOST_RULES_H_
#define ZOKNIT_HOST_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zoknit {

/// The rules of a host that portable code takes as a parameter.
struct HostRules {
  bool windows;             ///< backslash and colon separate, "/" introduces switches too
  char separator;           ///< appended to directory names
  const char* default_out;  ///< output folder name inside the program's directory
  bool (*is_lead_byte)(unsigned char);  ///< DBCS lead byte test, or nullptr
  bool write_done_on_success;  ///< a write that succeeds is whole, whatever count it reports
  /// Windows: the superscript digits 1, 2 and 3 in the ANSI code page, empty where it has none
  std::string_view superscripts[3];
};

extern const HostRules kWindowsRules;
extern const HostRules kPosixRules;

/// The name up to and including its last separator; empty when it has none.
///   Windows: c:\site\*.htm => c:\site\   c:x.htm => c:   a/b.htm => ""
///   POSIX:   site/a.htm => site/         a\b.htm => ""
std::string DirectoryPart(std::string_view name, const HostRules& rules);
/// The rest of the name after its directory part.
std::string NamePart(std::string_view name, const HostRules& rules);
/// As NamePart, as a view into `name`: allocates nothing.
std::string_view NamePartView(std::string_view name, const HostRules& rules);

/// True when the name holds a byte that the host's file system takes as a separator (Windows:
/// "\", "/" and ":", a DBCS trail byte aside; POSIX: "/"), so that no entry can bear it there.
///   Windows: ..\x.htm => true  x:y.htm => true  a.htm => false   POSIX: a\b:c => false
bool HoldsSeparator(std::string_view name, const HostRules& rules);

/// True when the name counts from the current folder: not empty, no root (Windows: no "\" or
/// "/" at its start and no drive anywhere).
///   Windows: a.inc => true  \a.inc => false  c:a.inc => false   POSIX: c:a.inc => true
bool IsRelative(std::string_view name, const HostRules& rules);

/// The name without its "." parts, each ".." folded into the part before it, separators made
/// single (Windows: "/" becomes "\"), the root and drive kept and ".." at the root dropped;
/// "." when nothing is left and "" for "". A name ending in a separator keeps it.
///   POSIX:   ./sub/../a.inc => a.inc   a/b/.. => a/   /../a => /a   a/../../b => ../b
///   Windows: c:/x/./y => c:\x\y   sub\..\..\a => ..\a   c:..\a => c:..\a
std::string NormalPath(std::string_view name, const HostRules& rules);

/// The name as a whole path seen from the folder `current` (itself whole), normalised as
/// NormalPath does; Windows: "\x" takes the drive of `current`, "d:x" counts from `current`
/// when it lies on drive d: and from d:\ otherwise.
///   POSIX:   (a/../b.inc, /site) => /site/b.inc   (./, /site) => /site/   (/x, /site) => /x
///   Windows: (a.inc, C:\site) => C:\site\a.inc   (\x, C:\site) => C:\x   (d:x, C:\site) => d:\x
std::string WholePath(std::string_view name, std::string_view current, const HostRules& rules);

/// The name with "/" for each of the host's separators; a DBCS character's trail byte stays.
///   Windows: c:\site\a.htm => c:/site/a.htm   POSIX: a\b => a\b
std::string ForwardSlashes(std::string_view name, const HostRules& rules);

/// How the host would hand back or open a name found by its search as another file's name.
enum class NameRewrite {
  kNone,
  kSeparator,       ///< holds a separator (see HoldsSeparator)
  kNotInCodePage,   ///< Windows: holds "?", the search's stand-in for a character outside the
                    ///< ANSI code page
  kFinalDotOrBlank, ///< Windows: ends in "." or " ", which an open drops ("." and ".." aside)
  kDevice           ///< Windows: a device's name (see IsDeviceName), which an open takes for it
};
/// Why the name found by a search is not the name of the file it was found for.
///   Windows: x:y.htm => kSeparator  p?ge.htm => kNotInCodePage  a.htm. => kFinalDotOrBlank
///            com1.htm => kDevice  .. => kNone   POSIX: a.htm. => kNone  com1.htm => kNone
NameRewrite HostRewrite(std::string_view name, const HostRules& rules);

/// True when Windows opens the name as a device: its last part (after any "\\", "/" or ":") is
/// CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 (the digit also a superscript 1, 2 or 3), in any
/// case, alone or before a dot or blanks. Never on POSIX.
///   Windows: com1.htm => true  inc\NUL.inc => true  aux => true  Con .x => true
///            com0.htm => false  com10 => false  conx.htm => false   POSIX: nul.inc => false
bool IsDeviceName(std::string_view name, const HostRules& rules);

/// A search pattern split into the directory to read and the name pattern.
struct PatternParts {
  std::string_view directory;  ///< with its separator; empty for the current directory
  std::string_view name;
};
/// "site/*.htm" => {"site/", "*.htm"};  "*.htm" => {"", "*.htm"}
PatternParts SplitPattern(std::string_view pattern, const HostRules& rules);

/// ASCII a-z to A-Z; every other byte unchanged.
inline unsigned char FoldAscii(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
/// True for A-Z and a-z.
inline bool IsAsciiLetter(unsigned char c) { return FoldAscii(c) >= 'A' && FoldAscii(c) <= 'Z'; }
/// The text with a-z upper-cased.
std::string UpperAscii(std::string_view text);
/// True when the names are equal with ASCII letters compared without regard to case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
/// What tells a file apart from every other: POSIX the device and inode; Windows the volume
/// serial number and the file identifier (128 bits where the file system gives them).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
  }
};

/// How a key takes a ".." step: folded into the step before it by the name alone, or kept, as
/// POSIX resolves it from wherever a link on the way led. Windows' opens always fold it.
enum class DotDot { kFold, kKeep };

/// Same name: the key that zoknit's repeat guard (Visited) counts a name by, the name as
/// written with ASCII letters in one case (on Windows a DBCS character's trail byte as it is).
/// Two spellings of one file are two names.
///   a.inc => A.INC   ./Inc/a.inc => ./INC/A.INC   inc/lnk.inc => INC/LNK.INC
std::string SameNameKey(std::string_view name, const HostRules& rules);

/// Same file: a key equal for the names that reach one file. With `id` (the identity of what
/// the name reaches) that identity, by whatever name; without it (nothing there to ask) the
/// name as a whole path from `current`, "." steps and doubled separators left out, ".." as
/// `dots` says, on Windows with "\" between the steps and ASCII letters in one case. No name
/// has the key of an identity.
///   POSIX, /s:  ./inc//a.inc => /s/inc/a.inc   kKeep: x/../a.inc => /s/x/../a.inc
///               kFold: x/../a.inc => /s/a.inc   Windows, C:\s: inc/A.inc => C:\S\INC\A.INC
std::string SameFileKey(std::string_view name, std::string_view current, const FileIdentity* id,
                        const HostRules& rules, DotDot dots);

/// FNV-1a of a key's bytes, with a-z taken as A-Z when `fold_ascii`.
std::uint64_t HashKey(std::string_view key, bool fold_ascii);

/// Whether `name` matches `pattern`:
///   "*" any run of bytes (empty and dots too), "?" exactly one byte,
///   ASCII letters without regard to case, every other byte exactly, "*.*" every name.
///   "*.HTM" ~ "a.htm" => true;  "?.htm" ~ "ab.htm" => false;  "*.*" ~ "README" => true
bool MatchesPattern(std::string_view pattern, std::string_view name);

/// The order the search returns entries: "." first, then "..", then by bytes with a-z
/// upper-cased, ties by the raw bytes.
bool SearchOrderLess(std::string_view a, std::string_view b);

}  // namespace zoknit

#endif  // ZOKNIT_HOST_RULES_H_
