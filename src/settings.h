// The run settings: set once by the main block before the batch begins, only read afterwards.
#ifndef ZOKNIT_SETTINGS_H_
#define ZOKNIT_SETTINGS_H_

#include <string>
#include <vector>

#include "cmdline.h"

namespace zoknit {

extern std::string RootHtmlFile;
extern std::string InPath;   ///< ends in its separator
extern std::string OutPath;  ///< ends in its separator
extern bool Verbose;
extern bool Debug;
/// Fast I/O, asked for with ZOKNIT_FAST=1 in the environment: named regular disk files are
/// read and written in blocks of up to kFastBlockSize instead of kBufferSize.
extern bool FastIo;

/// The depfile of the run, named by ZOKNIT_DEPFILE in the environment; empty when none is asked
/// for.
extern std::string DepfileName;

/// The arguments as the host hands them over, the program's name first; a one-string command
/// line is split by the program's own splitter.
std::vector<std::string> ProgramArguments();
/// Takes the root file, -v, -d and -o from the switches; InPath stays empty.
void SetSwitches(const Switches& switches);
/// InPath from RootHtmlFile; a bare name or pattern is looked for in the program's directory,
/// and RootHtmlFile then gets that directory in front.
void SettleInPath();
/// OutPath, when no -o gave one: the default folder in the program's directory.
void SettleOutPath();
/// FastIo from the environment: on when ZOKNIT_FAST is exactly "1".
void SettleFastIo();
/// DepfileName from the environment.
void SettleDepfile();
/// Empties every setting, as at the start of a run.
void ResetSettings();

}  // namespace zoknit

#endif  // ZOKNIT_SETTINGS_H_
