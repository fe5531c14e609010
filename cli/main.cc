#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "cli/out_of_memory.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  // The program has no exceptions: an allocation that fails, from the
  // argument reading on, ends the run with status 9 and its message.
  std::set_new_handler(wadrix::EndShortOfMemoryBeforeBanner);
  // A standard stream that was closed is opened on /dev/null (which, the
  // lowest free number, takes its number), so that no file the run opens can
  // take it and receive the messages meant for standard output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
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
