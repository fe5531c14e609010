#include <csignal>
#include <cstdio>

#include "cli/run.h"

int main(int argc, char** argv) {
  // Each message leaves when it is printed, so that a pipe or a log shows the
  // report while the dump is written, and a run that is killed has shown it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A dump cut short by a file size limit, or by a reader (a pipe, a FIFO)
  // that went away, must fail as a refused write and be reported, not kill
  // the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  return wadrix::RunWadrix(argc, argv, stdout);
}
