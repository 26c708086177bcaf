// Which names lead to the output folder, or into it, while the run has yet to make it.
#ifndef ZOKNIT_CHECK_OUTPUT_FOLDER_H_
#define ZOKNIT_CHECK_OUTPUT_FOLDER_H_

#include <cstddef>
#include <string>

namespace zoknit {

// The output folder as the run's opens meet it. zoknit makes it before it reads a page and
// writes each page into it, so a name that leads there under any spelling ("out//a.htm",
// "sub/../out/a.htm", a link to the folder) reaches the folder, or a page written into it,
// though nothing may lie there while the checker looks.
class OutputFolder {
 public:
  /// `out_path` ends in its separator; `made_by_run` when the run makes the folder.
  OutputFolder(const std::string& out_path, bool made_by_run);
  /// True when the run makes the folder, which is not there yet.
  bool Made() const { return made_; }
  /// The output folder as the run names it, ending in its separator.
  const std::string& Path() const { return path_; }
  /// True when the name reaches the output folder itself.
  bool IsFolder(const std::string& name) const { return Reaches(name); }
  /// True when the name reaches an entry right inside the output folder, its name part.
  bool Holds(const std::string& name) const;
  /// Where the name part of a name begins as the system's open takes it apart: on Windows
  /// after the last "\", "/" or ":".
  static std::size_t LeafAt(const std::string& name);

 private:
  bool Reaches(const std::string& folder) const;
  bool ReachesByPath(const std::string& folder) const;

  bool made_;
  std::string path_;     // the output folder, ending in its separator
  std::string made_in_;  // the folder it lies in, with its separator; empty for the current one
  std::string name_;     // its name there
};

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_OUTPUT_FOLDER_H_
