// The batch: every entry matching RootHtmlFile, expanded and written to OutPath.
#ifndef ZOKNIT_BATCH_H_
#define ZOKNIT_BATCH_H_

#include <string>

#include "string_list.h"

namespace zoknit {

/// The expanded lines of the current root file.
extern TStringList Lines;

/// The same-file guard: the names agree but for the case of a-z, or the output file exists and
/// is the input file under another name.
bool IsInputFile(const std::string& out_file, const std::string& in_file);

/// Expands and writes every match of RootHtmlFile.
void RunBatch();

}  // namespace zoknit

#endif  // ZOKNIT_BATCH_H_
