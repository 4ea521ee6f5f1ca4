// The main program's entry: a headless job when the command line names one
// (shell/command_line.h), else everything happens in the shell's run_program. The process then
// ends without running static destructors: the drawing layer's window thread is still
// alive (the window is hidden, never destroyed), and every file has been written already.
#include <cstdio>
#include <cstdlib>

#include "shell/command_line.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  int rc = 0;
  if (!wf::shell::run_command_line(argc, argv, &rc)) rc = wf::shell::run_program();
  std::fflush(nullptr);
  std::_Exit(rc);
}
