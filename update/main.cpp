// The update program's entry. The process ends without static destructors: the window
// thread and the sign-in threads may still be alive, and every file is already written.
#include <cstdio>
#include <cstdlib>

#include "update/update_program.h"

int main() {
  const int rc = wf::update::update_main();
  std::fflush(nullptr);
  std::_Exit(rc);
}
