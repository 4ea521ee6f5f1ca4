// The program's command line: with no arguments the program opens its window; the options
// below run one headless job (no window, no display) on the program folder and end.
#pragma once

namespace wf::shell {

// Exit codes of the headless jobs.
enum CommandExit {
  kExitOk = 0,
  kExitUsage = 2,         // an unknown option, a missing value, an option without its job
  kExitNoAccount = 3,     // the account named (or the local one) is not there
  kExitUnwritable = 4,    // the output could not be written
  kExitBadArchive = 5,    // restore: a damaged or foreign archive, or an unsafe path in it
  kExitNotEmpty = 6,      // restore: the program folder already holds program data
  kExitNoWhiteboard = 7,  // no whiteboard of that name
};

// Runs the job the arguments name and returns its exit code in *exit_code; false when there
// are no arguments (the program starts as usual).
bool run_command_line(int argc, char** argv, int* exit_code);

}  // namespace wf::shell
