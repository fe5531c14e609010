// Every status the program ends with. Scripts tell failures apart by these.
#ifndef WADRIX_CLI_EXIT_STATUS_H_
#define WADRIX_CLI_EXIT_STATUS_H_

namespace wadrix {

/// Several causes share a number where scripts have always seen it so.
enum ExitStatus : int {
  kExitDone = 0,
  kExitUsage = 1,         // argument count other than 2 or 4, or a bad option
  kExitOpenInput = 2,     // input missing, unreadable or a directory
  kExitCreateOutput = 3,  // output cannot be created, or is the input or standard output
  kExitSeekEnd = 4,       // input cannot be positioned at its end, or its end lies where a
                          // 32-bit position cannot reach (4 GiB - 1 or more)
  kExitSize = 5,          // input size unreadable, or no 32-bit byte count
  kExitBadSize = 5,       // a size argument without a number
  kExitLayout = 5,        // a layout that does not fit the flash, or a window outside it
  kExitSeekOffset = 6,    // input cannot be positioned where the image starts
  kExitWrite = 7,         // the dump could not be written in full
  kExitRead = 8,          // the input failed, or ended early, while it was read; or, with
                          // --to-binary, the dump changed between its readings
  kExitNoMemory = 9,      // memory for the conversion could not be had
  kExitBadDump = 10,      // with --to-binary: the dump is not one, or gives a word it may not
  kExitMalformed = 10,    // a file in a format Wadrix reads is malformed (a dump, an ELF,
                          // Intel HEX or S-record file)
};

}  // namespace wadrix

#endif  // WADRIX_CLI_EXIT_STATUS_H_
