// The batch: every entry matching RootHtmlFile, expanded and written to OutPath.
#ifndef ZOKNIT_BATCH_H_
#define ZOKNIT_BATCH_H_

#include "string_list.h"

namespace zoknit {

/// The expanded lines of the current root file.
extern TStringList Lines;

/// Expands and writes every match of RootHtmlFile.
void RunBatch();

}  // namespace zoknit

#endif  // ZOKNIT_BATCH_H_
