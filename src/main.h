// The main block: banner, arguments, run settings, output directory, then the batch.
#ifndef ZOKNIT_MAIN_H_
#define ZOKNIT_MAIN_H_

#include <string>

namespace zoknit {

// Run settings: set once before the batch begins, only read afterwards.
extern std::string RootHtmlFile;
extern std::string InPath;   ///< ends in its separator
extern std::string OutPath;  ///< ends in its separator
extern bool Verbose;
extern bool Debug;

/// True when the entry exists and is a directory.
bool DirExists(const std::string& name);
/// Creates one directory; raises EInOutError with the system's code when that fails.
void MkDir(const std::string& name);

/// Runs the program's main block; failures leave it as errors.
void RunMain();

}  // namespace zoknit

#endif  // ZOKNIT_MAIN_H_
