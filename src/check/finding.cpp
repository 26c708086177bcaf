/*
 * Gathers what is to be reported of a run and turns it into a sorted list with a status. A table
 * gives each finding id its name, severity and texts. While the run is examined, findings are
 * appended to raw_, and causes, the later pages of a cause and silences are kept beside them;
 * causes and the run note refer to raw_ by index, so its entries must keep their positions.
 * Finish() then reads this state without changing it: it filters, builds the notes on pages and
 * sorts copies. The silences of a place must be registered before AddCause() is called for it.
 */
#include "check/finding.h"

#include <algorithm>
#include <iterator>

namespace zoknit {

// A row holds the id, the name that ParseFindingId() matches, the severity that Add() copies, a
// one-line summary, a longer explanation and, for some ids, message wordings. MessageOf() picks a
// wording by its position in the row, counted from 0, and fills %0, %1 and so on from its
// arguments, so reordering wordings or renumbering placeholders changes what its callers get. A
// new row goes where its id stands in FindingId; the assertions below the table stop the build
// otherwise.
constexpr FindingKind kFindingKinds[] = {
    {FindingId::kNoPattern, "no-pattern", Severity::kError,
     "no pattern: zoknit prints its usage and does nothing",
     "There is no pattern, or the first argument is a switch. zoknit takes its first argument as "
     "the pattern of the pages, so it prints its usage and does nothing. Give the pages' pattern "
     "first, for example './*.htm'."},
    {FindingId::kNoMatch, "no-match", Severity::kError,
     "the pattern matches nothing",
     "The pattern matches no file; the message says where zoknit looks, and whether './NAME' "
     "would match in the current folder. zoknit searches the pattern's folder, or the program's "
     "folder for a pattern without one, and fails with \"Win32 Error\" when nothing matches. "
     "Correct the pattern, or write its folder: './index.htm'."},
    {FindingId::kInputFolderMissing, "input-folder-missing", Severity::kError,
     "the pattern's folder does not exist",
     "The folder part of the pattern does not exist. zoknit searches that folder and fails with "
     "\"Win32 Error\" code 3. Check the folder part of the pattern, or run zoknit from the folder "
     "the pattern is written for."},
    {FindingId::kPageIsFolder, "page-is-folder", Severity::kError,
     "the pattern matches a folder",
     "The pattern matches a folder, as './*' matches the entry '.'. zoknit reads every match as a "
     "page, and a folder can't be read, so the run fails there. Match the pages only: './*.htm'.",
     {"the pattern %0 matches the output folder: zoknit can't read it as a page (File access "
      "denied)",
      "the pattern %0 matches this folder: zoknit can't read it as a page (%1)"}},
    {FindingId::kPageUnreadable, "page-unreadable", Severity::kError,
     "a matched page can't be read",
     "A matched page can't be opened or read. zoknit stops the run at the first page it can't "
     "read. Give the page read permission, or leave it out of the pattern.",
     {"zoknit can't open this page (%0)",
      "zoknit fails reading this file (%0)"}},
    {FindingId::kPageNameInvalid, "page-name-invalid", Severity::kError,
     "a matched page's name is not one Windows can hold",
     "Windows only: a matched name holds a backslash, a slash or a colon (a Linux file seen "
     "through Wine), holds a character outside the ANSI code page, ends in a dot or a blank, or "
     "is a device's name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension: "
     "com1.htm). Windows would take it as another file's name or open the device, so zoknit "
     "refuses it with I/O error 123 before it reads anything of it. Rename the file."},
    {FindingId::kIncludeNotFound, "include-not-found", Severity::kError,
     "an include can't be found",
     "An included file can't be found; the message gives the name tried and, where the file lies "
     "beside the including file or the page, the name that would open it. zoknit opens include "
     "names from the folder it runs in and stops the run when one is missing. Correct the name, "
     "add the file, or run zoknit from the site's folder."},
    {FindingId::kIncludeFolderMissing, "include-folder-missing", Severity::kError,
     "a folder on an include's way is missing",
     "A folder on the way to an included file is missing, mostly because zoknit runs in another "
     "folder than the site's: include names count from the folder zoknit runs in, not from the "
     "including file's. zoknit stops the run there with \"Invalid filename\". Run zoknit from the "
     "site's folder, or write the name from there."},
    {FindingId::kIncludeEmptyName, "include-empty-name", Severity::kError,
     "an include names no file",
     "A directive names no file: nothing stands before the closing double quote, or there is no "
     "closing double quote. zoknit tries to open the empty name and stops the run with \"Invalid "
     "filename\". Write the file's name between the double quotes."},
    {FindingId::kIncludeUnreadable, "include-unreadable", Severity::kError,
     "an include can't be read",
     "An included file can't be opened or read for another reason, such as naming a folder or "
     "lacking read permission. zoknit stops the run at it. Name a readable file.",
     {"zoknit fails reading this file (%0)"}},
    {FindingId::kOutputParentMissing, "output-parent-missing", Severity::kError,
     "the output folder's parent is missing",
     "The output folder's parent is missing. zoknit creates one folder only, the output folder "
     "itself, and fails with \"Invalid filename\" before it reads a page. Create the parent "
     "first, for example with mkdir -p."},
    {FindingId::kOutputNotFolder, "output-not-folder", Severity::kError,
     "the output folder's name is taken by a file",
     "A file has the output folder's name. zoknit can't create the folder and writes no page. "
     "Remove the file, or give another folder with -o."},
    {FindingId::kOutputIsInput, "output-is-input", Severity::kError,
     "the output folder is the input folder",
     "The output folder is the pages' own folder. zoknit will not write a page over itself: it "
     "reports \"Output file same as input file\" for each page and writes none. Give another "
     "folder with -o."},
    {FindingId::kOutputIsInclude, "output-is-include", Severity::kError,
     "a page's output file is one of its includes",
     "A page's output file is one of the files that the page includes, under another name: a "
     "hard link (as cp -al makes) or a symbolic link joins the two. Writing the page would "
     "replace the include's text, so zoknit leaves the page unwritten, as for an output file "
     "that is the page itself: it reports \"Output file same as input file\" with the include's "
     "name and goes on, with status 0. Break the link (copy without -l), or give another folder "
     "with -o."},
    {FindingId::kOutputFileBlocked, "output-file-blocked", Severity::kError,
     "a folder stands where a page is written",
     "A folder stands where a page would be written in the output folder. zoknit can't write that "
     "page and stops the run there. Remove or rename the folder."},
    {FindingId::kDepfileName, "depfile-name", Severity::kError,
     "a name holds a byte that no depfile carries (with --depfile)",
     "With --depfile, a name of the depfile holds a byte that make or ninja reads otherwise "
     "there: a control byte (CR, LF, a tab, any other byte below 32, or 127), a quote, an "
     "apostrophe, a backtick, a backslash (on Windows the second byte of a double-byte "
     "character stands as it is, unless a blank, #, :, $ or the name's end follows it), or one "
     "of % & ( ) * ; < = > ? [ ] ^ |; or it ends in a blank or a colon. No depfile can carry "
     "such a name as both tools read it, so zoknit-check writes none and an older one stays. "
     "Rename the file, or build that page with one whole run.",
     {"the depfile can't name %0: make or ninja reads %1 otherwise there",
      "the depfile can't name %0: make or ninja reads a blank at the end otherwise there",
      "the depfile can't name %0: make or ninja reads a ':' at the end otherwise there"}},
    {FindingId::kOutputUnwritable, "output-unwritable", Severity::kError,
     "the output folder, or the folder it is made in, can't be written",
     "The output folder exists but this user may not make a file in it, or it is to be made in a "
     "folder that this user may not write (also the default folder beside an installed "
     "program). zoknit fails at its first write. On POSIX this is asked with the effective user "
     "and group ids, as the open asks; as root only an immutable folder or a read-only file "
     "system refuses. Give -o a folder that this user may write.",
     {"zoknit can't write this page: the output folder %0 refuses this user (%1)",
      "the output folder %0 can't be made: the folder %1 it is made in has been removed",
      "the output folder %0 can't be made: this user may not write in %1"}},
    {FindingId::kOutputFileUnwritable, "output-file-unwritable", Severity::kError,
     "an existing output page can't be written",
     "An output page exists and this user may not write it, or it is held open: by the run's "
     "standard input or standard error (a < or 2> redirection to it) or by another program "
     "(I/O error 32). zoknit fails when it opens the page to write it. On Windows only the "
     "attributes and the share modes are asked (a read-only, hidden or system file refuses); "
     "the access lists are not read, so what they forbid is not foreseen. Make the page "
     "writable or remove it, or redirect elsewhere."},
    {FindingId::kOpenFileLimit, "open-file-limit", Severity::kError,
     "an include chain is deeper than the open-file limit",
     "An include chain is deeper than the open-file limit (ulimit -n) allows. zoknit holds every "
     "file of the chain open, besides the three standard handles and the descriptors handed "
     "down to it that are numbered below the limit (an open takes the lowest free number), and "
     "fails with Too many open files. Windows has no such limit for the files zoknit opens. "
     "Raise the limit or nest less deep."},
    {FindingId::kMemoryLimit, "memory-limit", Severity::kError,
     "a page is larger than the memory limit",
     "A page, expanded, holds more bytes than the memory limit (ulimit -v or ulimit -d) lets "
     "the process map. zoknit keeps the whole expanded page in memory until it writes it, so it "
     "fails with EOutOfMemory (status 1). zoknit-check counts only what the page must hold at "
     "least, its lines without their directives, against the limit: zoknit's own code and "
     "libraries take memory too, so a page a little under the limit may fail as well without "
     "this finding; on Windows no limit is asked. Raise the limit or split the page."},
    {FindingId::kEmptyO, "empty-o", Severity::kError,
     "-o with nothing after it: the root folder",
     "-o (/o on Windows) with nothing after it makes the output folder the root folder, and a "
     "folder after a blank is ignored: the pages go into the root folder, which as root or "
     "administrator succeeds. zoknit takes the output folder from the rest of the -o switch "
     "itself. Write -oFOLDER in one piece."},
    {FindingId::kLfLineEnds, "lf-line-ends", Severity::kWarning,
     "directives stay text: the file's lines end in LF only",
     "Directives stay text because the lines before them end in LF only: one finding a file, "
     "at the first of them, with the count and the places of the next few. zoknit ends a line "
     "at CR LF or a CR alone, so lines that end in "
     "LF alone are one line to it, and it expands only the first directive of a line. Give the "
     "files CR LF line ends, best in a copy that the build expands (unix2dos), as the README "
     "shows."},
    {FindingId::kSecondDirective, "second-directive", Severity::kWarning,
     "a second directive on one line stays text",
     "A second directive on one line stays text. zoknit expands only the first directive of a "
     "line and copies the rest of the line as it is. Put each directive on a line of its own."},
    {FindingId::kRepeatedInclude, "repeated-include", Severity::kWarning,
     "an include used again in a page is dropped",
     "A file included a second time in a page is left out, though it is no cycle. zoknit expands "
     "every file once per page and reports each later use as \"Circular include\", with status 0. "
     "Include it once per page, or give the second use a file of its own."},
    {FindingId::kCircularInclude, "circular-include", Severity::kWarning,
     "an include cycle is cut",
     "An include cycle, with its chain: a file includes itself on the way. zoknit expands every "
     "file once per page, so it cuts the cycle and reports \"Circular include\", with status 0. "
     "Break the cycle."},
    {FindingId::kIncludeElsewhere, "include-elsewhere", Severity::kWarning,
     "an include opens from the current folder, another file of its name lies beside",
     "An include opens from the current folder, while another file of that name lies beside the "
     "including file. zoknit opens include names from the folder it runs in, so the file beside "
     "the including file is not the one it takes. Check which file is meant, and name it from the "
     "folder zoknit runs in."},
    {FindingId::kVirtualInclude, "virtual-include", Severity::kWarning,
     "include virtual= stays text",
     "A <!--#include virtual=\"...\"--> stays text. zoknit knows only <!--#include "
     "file=\"...\"-->, so the directive stays in the page as an HTML comment. Write file= with "
     "the name from the folder zoknit runs in."},
    {FindingId::kUnknownDirective, "unknown-directive", Severity::kWarning,
     "a directive zoknit does not know stays text",
     "A directive of another kind (#echo, #set, #if, #exec, #config, #fsize, #flastmod and the "
     "like) stays text. zoknit expands only <!--#include file=\"...\"-->, so it stays in the page "
     "as an HTML comment and does nothing. Remove it, or put its result into a file to include."},
    {FindingId::kIncludeSpelling, "include-spelling", Severity::kWarning,
     "an include spelled otherwise stays text",
     "An include spelled otherwise stays text: a blank after <!--, blanks around =, capital "
     "letters (#INCLUDE, FILE=), a tab, single quotes or no quotes; the message names each "
     "difference. zoknit looks for <!--#include file=\" exactly, byte for byte, so the "
     "directive stays in the page as an HTML comment. Write it as <!--#include "
     "file=\"NAME\"-->."},
    {FindingId::kSplitInBlock, "split-in-block", Severity::kWarning,
     "a directive's line break lands in a script, style, pre or textarea block",
     "The line break that zoknit puts before and after a directive's included lines lands inside "
     "a pre or textarea block, where it shows, or splits the code of a script or style block. "
     "zoknit ends the line before the directive and starts a new one after the included lines. "
     "Put the directive on a line of its own, outside any statement.",
     {"zoknit breaks this line around the directive, which splits the <%0> block's code on this "
      "line",
      "zoknit breaks this line before and after the included lines, which shows inside <%0>"}},
    {FindingId::kSplitInAttribute, "split-in-attribute", Severity::kWarning,
     "a directive's line break lands in a quoted attribute value",
     "The line break that zoknit puts before and after a directive's included lines lands inside "
     "a quoted attribute value, which then holds line breaks. zoknit ends the line before the "
     "directive and starts a new one after the included lines. Put the directive outside the tag."},
    {FindingId::kCtrlZ, "ctrl-z", Severity::kWarning,
     "a byte 26 ends the file early",
     "A byte 26 (Ctrl-Z) before the end of a file ends it early. zoknit reads a byte 26 as the "
     "end of the file's text, as old DOS text files marked it, and reads nothing after it. Remove "
     "the byte."},
    {FindingId::kNamedPipe, "named-pipe", Severity::kWarning,
     "a page, include or output page is a FIFO",
     "A page or include is a FIFO (named pipe). zoknit waits at its open until a program opens "
     "it for writing, and expands what that program sends. zoknit-check asks only its file "
     "type: it neither opens it (an open that does not wait would let a waiting writer go on and "
     "then break its pipe) nor reads it (the bytes are zoknit's), and predicts it as a file that "
     "sends nothing. An output page that is a FIFO is not waited at: zoknit writes into it while "
     "a program has it open for reading and otherwise fails there with I/O error 10006, which "
     "zoknit-check predicts. Make it a regular file, or make sure a program writes to it, or "
     "reads it, during the run.",
     {"this is a FIFO (named pipe): zoknit waits at it until a program writes to it",
      "zoknit can't write this page into the FIFO %0 when nothing reads it (%1)"}},
    {FindingId::kDeviceName, "device-name", Severity::kWarning,
     "an include is named as a Windows device",
     "Windows only: an include's name is a device's: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to "
     "LPT9, in any case, with any extension and in any folder (inc\\nul.inc). zoknit opens "
     "include names as they are written, so Windows opens the device in place of a file: NUL "
     "sends no lines, the others wait for their device or fail. zoknit-check does not open it "
     "and predicts it as a file that sends nothing. Rename the file; to include nothing, leave "
     "the directive out."},
    {FindingId::kSelfInclude, "self-include", Severity::kWarning,
     "a page includes itself: its lines appear twice",
     "A page includes itself under another name than the one it was matched by (page.htm for "
     "./page.htm). zoknit knows the page by its matched name, so it expands that first "
     "self-include, and the page's lines appear twice in its output. Include another file."},
    {FindingId::kIncludeBom, "include-bom", Severity::kWarning,
     "an include's byte order mark lands inside the page",
     "An included file starts with a UTF-8 byte order mark. zoknit copies bytes as they are, so "
     "the mark lands inside the page, where browsers take it for text. Save the file without "
     "it."},
    {FindingId::kNoO, "no-o", Severity::kWarning,
     "no -o: the pages go beside the program",
     "There is no -o. zoknit then writes the pages into a folder beside the program (zoknit-out/, "
     "zoknit\\ on Windows), not into the current folder. Give the output folder as -oFOLDER."},
    {FindingId::kBarePattern, "bare-pattern", Severity::kWarning,
     "a pattern without a folder is looked for beside the program",
     "A pattern without a folder is looked for beside the program, not in the current folder. "
     "zoknit takes the pattern's folder from the pattern and, when there is none, the program's "
     "own folder. Write './' before the pattern for the current folder."},
    {FindingId::kExtraArgument, "extra-argument", Severity::kWarning,
     "an argument after the pattern is ignored",
     "Arguments after the pattern are ignored, mostly an unquoted pattern that the shell "
     "expanded. zoknit takes only its first argument as the pattern. Quote the pattern: "
     "'./*.htm'."},
    {FindingId::kIgnoredSwitch, "ignored-switch", Severity::kWarning,
     "a switch zoknit ignores",
     "A switch that zoknit ignores: --output=, -O, -V, -D, the rest of -vd, /o on POSIX. zoknit "
     "knows only -oFOLDER, -v and -d, in small letters, and reads only the first letter of a "
     "switch. Write each switch on its own, as zoknit knows it.",
     {"zoknit reads only the first letter of %0: it is -%1 alone, and the rest is ignored",
      "zoknit ignores %0",
      "zoknit ignores %0: on this host switches begin with '-'"}},
    {FindingId::kOddSwitch, "odd-switch", Severity::kWarning,
     "a switch zoknit reads otherwise than meant",
     "A switch that zoknit reads otherwise than meant: -o=dist makes a folder named =dist, "
     "-output one named utput, and of several -o switches only the last counts. zoknit takes "
     "everything after -o as the folder's name. Write -oFOLDER once, in one piece.",
     {"zoknit takes %0 from %1 as the output folder's name",
      "zoknit reads %0 as -o followed by the folder %1",
      "zoknit takes the last of %0 -o switches, %1, and ignores the others"}},
    {FindingId::kUnknownIgnoreId, "unknown-ignore-id", Severity::kWarning,
     "a zoknit-check ignore comment names an unknown id",
     "A <!-- zoknit-check ignore ID --> or <!-- zoknit-check ignore-file ID --> comment names an "
     "id that no finding has, or no id. zoknit-check silences only the ids it knows, so this "
     "comment silences nothing. Write the id as zoknit-check --help lists it.",
     {"this zoknit-check %0 comment names no id, so it silences nothing",
      "%0 is no finding id, so this comment silences nothing of it"}},
    {FindingId::kRun, "run", Severity::kNote,
     "what the run will do",
     "What the run will do: pages, includes, the output folder with its whole path, and how many "
     "findings comments silenced. zoknit-check predicts the whole run before it happens. Nothing "
     "to do; -q leaves it out."},
    {FindingId::kExpands, "expands", Severity::kNote,
     "a directive zoknit expands (with -v)",
     "With -v, every directive that zoknit expands, with the file it enters. zoknit's own -v "
     "traces the same files as it goes. Nothing to do."},
    {FindingId::kIncludeWritten, "include-written", Severity::kNote,
     "an include is a page that the run writes before",
     "An include names a page that the same run writes before it (out/a.htm, also spelled "
     "out//a.htm or sub/../out/a.htm, or on POSIX through a link to the folder). zoknit writes "
     "pages in the search's order and opens includes when it reaches them, so the include gets "
     "that output, not the file that lies there before the run. Nothing to do if that is meant."},
    {FindingId::kIncludeIsPage, "include-is-page", Severity::kNote,
     "an included file is also written as a page",
     "Files that pages include are matched by the pattern too. zoknit writes every file the "
     "pattern matches, so each is also written as a page of its own. Use the pattern the note "
     "gives, which leaves them out, or give includes a name of their own (.inc)."},
    {FindingId::kIncludeOutsideSite, "include-outside-site", Severity::kError,
     "a page of a site includes a file outside the site's root",
     "In a site (zoknit.toml), an include names a file outside the site's root: an absolute "
     "name, \"..\" above the root, or a link that leads out. A page built from a pull request "
     "could publish any file of the machine that way, so zoknit-site refuses the include and "
     "does not publish the page; zoknit itself opens the name. Move the file into the site, or "
     "name its folder in include-from in zoknit.toml."},
};

namespace {

// Each row stands at the index of its id, so that KindOf is a plain index.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kFindingKinds); ++i) {
    // With two neighbouring rows swapped at the top, index 0 would hold the id of value 1, and the
    // comparison fails at once. A row given twice, or left out before the end, shows up the same
    // way, because a later id no longer equals its index.
    if (static_cast<std::size_t>(kFindingKinds[i].id) != i) return false;
  }
  return true;
}
// The array takes its size from its rows, so this comparison is what notices a missing last row:
// RowsInOrder() walks the rows that exist and would still return true for a table that merely
// stops early.
static_assert(std::size(kFindingKinds) == kFindingCount, "every finding id has its row");
// Evaluated while compiling, which is why both the table and RowsInOrder() are constexpr. A wrong
// order would otherwise give a finding the severity and texts of another id without any failure.
static_assert(RowsInOrder(), "the table of findings stands in the order of FindingId");

}  // namespace

// Builds a message by copying the chosen wording and putting args[N] in place of %N. For
// kIgnoredSwitch, wording 0 and the arguments "-vd" and "v", the text starts "zoknit reads only
// the first letter of -vd: it is -v alone". The caller must pass a wording that the row of this id
// has, as the index is not checked here. Inserted arguments are not scanned again, so a file name
// that contains "%1" comes out as it is.
std::string MessageOf(FindingId id, std::size_t wording,
                      std::initializer_list<std::string_view> args) {
  const char* text = KindOf(id).messages[wording];
  std::string message;
  for (const char* c = text; *c != '\0'; ++c) {
    // Looking one character ahead stays inside the string: the loop body runs for a character that
    // is not the terminator, so c[1] is at worst the terminator itself, which is no digit.
    const bool digit = c[1] >= '0' && c[1] <= '9';
    // One digit is read, so "%10" means argument 1 followed by a plain 0. Without a digit the
    // index becomes args.size(), which the test below turns down, so a lone percent sign is copied
    // as text.
    const std::size_t at = digit ? static_cast<std::size_t>(c[1] - '0') : args.size();
    // A placeholder beyond the arguments given is no error: with a single argument, "%1" stays in
    // the message as written.
    if (*c == '%' && at < args.size()) {
      message += args.begin()[at];
      // Steps onto the digit; the loop's own increment then steps past it. Without this the digit
      // would be copied after the argument.
      ++c;
    } else {
      message += *c;
    }
  }
  return message;
}

// Compares the whole text with the names in the table, byte for byte, so "No-O" or a name with a
// blank after it is not found. Text that is no id gives nullopt, which a caller must tell apart
// from the first id, whose value is 0.
std::optional<FindingId> ParseFindingId(std::string_view text) {
  for (const FindingKind& kind : kFindingKinds) {
    if (text == kind.name) return kind.id;
  }
  return std::nullopt;
}

// Appends a finding unless the same one is there already, and returns it so that the caller can
// add notes to it. The result is nullptr for a duplicate; AddNote() accepts that, but other uses
// must test it first. Silenced findings are stored too: they are left out in Finish(), which needs
// them for its count.
Finding* Findings::Add(FindingId id, std::string file, std::uint64_t line, std::uint64_t column,
                       std::string message) {
  if (!seen_.emplace(file, line, column, id, file.empty() ? message : std::string()).second) {
    return nullptr;
  }
  Finding& finding = raw_.emplace_back();
  finding.file = std::move(file);
  finding.line = line;
  finding.column = column;
  // The severity starts as the one in the table, but the finding carries its own copy, which can
  // be changed through the returned pointer. Status() and the dropping of notes in Finish() go by
  // this copy.
  finding.severity = KindOf(id).severity;
  finding.message = std::move(message);
  finding.id = id;
  return &finding;
}

Finding* Findings::AddRunNote(std::string message) {
  Finding* finding = Add(FindingId::kRun, std::move(message));
  // A finding just added is the last in raw_, so its index is the size less one. If Add() returned
  // nullptr nothing was appended, and run_note_ must not move, or it would point at an unrelated
  // finding and Finish() would put the count of silenced findings there.
  if (finding != nullptr) run_note_ = raw_.size() - 1;
  return finding;
}

bool Findings::SilencedAt(const std::string& file, std::uint64_t line, FindingId id) const {
  return !file.empty() &&
         (silences_.count({file, line, id}) != 0 || silences_.count({file, 0, id}) != 0);
}

// Registers a silence; giving the same one twice changes nothing in the answers of SilencedAt().
// The file must be spelled as in the findings, because the names are compared as strings. Finish()
// sees whatever was registered before it runs, while AddCause() asks at the moment of its call.
void Findings::Silence(const std::string& file, std::uint64_t line, FindingId id) {
  silences_.emplace(file, line, id);
}

// A note without a place: the empty file name and the zeros for line and column stand for that.
void AddNote(Finding* finding, std::string message) {
  AddNote(finding, std::string(), 0, 0, std::move(message));
}

// Does nothing when `finding` is nullptr, so the result of Add() or AddCause() can be passed on
// untested, and a duplicate gets no second set of notes.
void AddNote(Finding* finding, std::string file, std::uint64_t line, std::uint64_t column,
             std::string message) {
  if (finding != nullptr) {
    finding->notes.push_back({std::move(file), line, column, std::move(message)});
  }
}

// Reports a cause once per id, however many pages run into it. The first place that is not
// silenced becomes the finding; a later call with the same id and cause only records its page,
// which Finish() names in a note under that finding. An empty `page` means that the cause was
// found before any page. The result is nullptr when nothing was added, as with Add().
Finding* Findings::AddCause(FindingId id, const std::string& cause, const std::string& page,
                            std::string file, std::uint64_t line, std::uint64_t column,
                            std::string message) {
  // A place that a comment silences is counted there, once, and named under no other place.
  if (SilencedAt(file, line, id)) {
    // Returns without entering the cause in keys_. The next place that is not silenced can thus
    // still become the finding; had the silenced one taken the cause, later places would be folded
    // into it and vanish with it in Finish().
    return Add(id, std::move(file), line, column, std::move(message));
  }
  // The id belongs to the key, so one cause, such as a file name, can have a finding under each of
  // several ids.
  if (keys_.count(std::make_pair(id, cause)) != 0) {
    AlsoFrom(id, cause, page);
    return nullptr;
  }
  Finding* finding = Add(id, std::move(file), line, column, std::move(message));
  // Add() may turn the place down as a duplicate. The cause then stays unregistered, because there
  // is no new entry in raw_ to attach its pages to, and a later place may still register it.
  if (finding != nullptr) {
    // The key stores the index that the cause is about to get, so this line must come before the
    // push_back; after it, the size would be one too high and the pages would be counted for the
    // wrong cause.
    keys_.emplace(std::make_pair(id, cause), causes_.size());
    causes_.push_back({raw_.size() - 1, page});
  }
  return finding;
}

// Records one more page for a cause already reported. With a cause that is not registered, be it
// new or silenced so far, the call has no effect, so it can't replace the first AddCause().
void Findings::AlsoFrom(FindingId id, const std::string& cause, const std::string& page) {
  auto it = keys_.find(std::make_pair(id, cause));
  if (it == keys_.end()) return;
  // Repeats of a page are stored as they come; Finish() sorts them out when it counts.
  cause_pages_.push_back({it->second, page});
}

// The findings in the order of file, line and column: the files in the order the run first
// reports them, each finding without a place where it was found.
std::vector<std::size_t> Findings::InPlaceOrder(const std::vector<std::size_t>& kept) const {
  std::map<std::string, std::size_t> first;
  std::vector<std::tuple<std::size_t, std::uint64_t, std::uint64_t, std::size_t>> order;
  order.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Finding& f = raw_[kept[i]];
    // For a file seen before, emplace() leaves the map alone and returns the old entry, so all its
    // findings share the position of the first. A finding without a file uses its own position,
    // which no other group can have, and so stays between the files where it was found.
    std::size_t group = f.file.empty() ? i : first.emplace(f.file, i).first->second;
    order.emplace_back(group, f.line, f.column, i);
  }
  // The position as last member settles ties: findings of one file at the same line and column
  // stay in the order they were added.
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> sorted;
  sorted.reserve(order.size());
  // Translates positions in `kept` back to indices in raw_, which is what the caller works with.
  for (const auto& at : order) sorted.push_back(kept[std::get<3>(at)]);
  return sorted;
}

// Works in three passes: choose the findings to keep, build the note on further pages for each
// cause, then copy the kept findings in place order with their additions. Because it is const and
// writes into the result alone, it can be called again after more findings were added, and no
// count or note is appended twice.
FinishedFindings Findings::Finish() const {
  FinishedFindings finished;
  // Silencing, in the order found; the run note's count of the silenced before it.
  std::vector<std::size_t> kept;
  kept.reserve(raw_.size());
  // Indexed as raw_ is, unlike `kept`, so that the causes, which store indices in raw_, can ask
  // directly whether their finding survived.
  std::vector<bool> is_kept(raw_.size());
  std::string run_count;
  for (std::size_t at = 0; at < raw_.size(); ++at) {
    const Finding& f = raw_[at];
    // Tested before the silencing, so a note left out here is not counted as silenced as well. The
    // run note is itself a note and goes the same way, together with its count.
    if (notes_out_ && f.severity == Severity::kNote) continue;
    const bool ignored = ignored_.count(f.id) != 0;
    if (ignored || SilencedAt(f.file, f.line, f.id)) {
      // An id in ignored_ is left out without being counted, since the run note speaks of findings
      // silenced by comments. When both apply, ignored_ wins and the count stays as it is.
      if (!ignored) ++finished.silenced_;
      // Entered for ignored ids as well as for those silenced by a comment, so the result still
      // shows which kinds of error were left out. This goes by the severity in the table, not by
      // the finding's own copy.
      if (KindOf(f.id).severity == Severity::kError) finished.silenced_errors_.insert(f.id);
      continue;
    }
    kept.push_back(at);
    is_kept[at] = true;
    // The count is taken when the loop reaches the run note, so the note has to be added after the
    // findings it is to cover. With two silenced before it, its message ends in "; 2 silenced by
    // comments"; with none, it stays unchanged.
    if (at == run_note_ && finished.silenced_ > 0) {
      run_count = "; " + std::to_string(finished.silenced_) + " silenced by comments";
    }
  }
  // Each cause's later pages named under its first finding, unless that was left out: a page
  // once, the first few by name and the rest counted.
  constexpr std::size_t kNamed = 3;
  // The tally of one cause: the page counted last, how many pages beyond the first there are, and
  // the text that names the first few of them.
  struct Named {
    std::string last_page;
    std::size_t others = 0;
    std::string names;
  };
  std::vector<Named> named(causes_.size());
  // Starting from the page of the finding itself keeps that page out of the "others" when it
  // reaches the cause again. For a cause found before any page this is empty, so the first page
  // recorded counts.
  for (std::size_t c = 0; c < causes_.size(); ++c) named[c].last_page = causes_[c].page;
  for (const CausePage& later : cause_pages_) {
    Named& n = named[later.cause];
    // A page is compared with the one counted last, not with all before it. This gives each page
    // once as long as the records of a page follow one another, as when the pages are handled one
    // after the other; pages taken in turns would be counted again.
    if (!is_kept[causes_[later.cause].raw] || later.page == n.last_page) continue;
    n.last_page = later.page;
    // The count rises for each new page, but the names stop after three. For a finding from p1 and
    // later records p1, p2, p2, p3, p4, p5, `others` becomes 4 and `names` becomes "p2, p3, p4".
    if (++n.others <= kNamed) n.names += (n.others > 1 ? ", " : "") + later.page;
  }
  std::map<std::size_t, std::string> cause_notes;  // by index in raw_
  for (std::size_t c = 0; c < causes_.size(); ++c) {
    const Named& n = named[c];
    const std::size_t at = causes_[c].raw;
    // No note for a finding that was left out, nor for a cause that no further page reached.
    if (!is_kept[at] || n.others == 0) continue;
    // The finding is the first page's, and the note names the others; or it was found before
    // any page, and the note names them all.
    const bool from_page = !causes_[c].page.empty();
    // Four pages beyond the first give "also from 4 more pages: p2, p3, p4, ..."; a cause found
    // before any page and reached by one gives "reached from 1 page: p1". The dots appear only
    // when there are more pages than names.
    cause_notes[at] = (from_page ? "also from " : "reached from ") + std::to_string(n.others) +
                      (from_page ? " more" : "") + (n.others == 1 ? " page: " : " pages: ") +
                      n.names + (n.others > kNamed ? ", ..." : "");
  }
  // The finished findings are copies: what finishing adds goes into them alone.
  finished.list_.reserve(kept.size());
  for (std::size_t at : InPlaceOrder(kept)) {
    Finding& f = finished.list_.emplace_back(raw_[at]);
    if (at == run_note_) f.message += run_count;
    // Looked up by the index in raw_, since the sorting has changed the positions. The text can be
    // moved out because an index occurs once in the sorted list, and a cause has a finding of its
    // own.
    if (auto note = cause_notes.find(at); note != cause_notes.end()) {
      AddNote(&f, std::move(note->second));
    }
  }
  return finished;
}

// Copies the findings that `keep` accepts, in their present order, so a list in place order stays
// in that order. The count of silenced findings and the set of silenced errors are not carried
// over into the result.
FinishedFindings FinishedFindings::Only(const std::function<bool(const Finding&)>& keep) const {
  FinishedFindings only;
  for (const Finding& f : list_) {
    if (keep(f)) only.list_.push_back(f);
  }
  return only;
}

// Gives 2 if there is an error, else 1 if there is a warning, else 0; an empty list and one of
// notes alone both give 0. Findings that Finish() left out are not in the list and have no
// influence.
int FinishedFindings::Status() const {
  int status = 0;
  for (const Finding& finding : list_) {
    if (finding.severity == Severity::kError) return 2;
    // The loop goes on after a warning, because an error may follow: a warning, a note and an
    // error in turn give 2, not 1.
    if (finding.severity == Severity::kWarning) status = 1;
  }
  return status;
}

// The word for a severity, as a string literal that the caller need not free or copy.
const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kNote: return "note";
    case Severity::kWarning: return "warning";
    case Severity::kError: return "error";
  }
  // Reached only by a value that is none of the three cases. The switch has no default, so a
  // compiler that checks enum switches can warn when a new severity is not handled.
  return "note";
}

}  // namespace zoknit
