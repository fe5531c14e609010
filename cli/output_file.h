// The output: the one place that opens, judges, empties and closes it, so
// that a refused or failed run never leaves part of a dump, nor a file it
// created only to refuse.
//
// Its life is a short protocol: opened and judged (OpenJudgedOutput), then
// emptied (Truncate), written through its sink, and either committed
// (Commit, or Close and then Release) or abandoned (Abandon, or simply going
// out of scope). Abandoned before it was emptied, it is left untouched: a
// file this run created is removed again. Abandoned after, even once closed,
// a regular file is left empty.
#ifndef WADRIX_CLI_OUTPUT_FILE_H_
#define WADRIX_CLI_OUTPUT_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/storage.h"
#include "convert/output_sink.h"

namespace wadrix {

/// open(2) with a mode, as a plain function.
int OpenWithMode(const char* path, int flags, mode_t mode);

/// The system calls that change the output, so that tests can make any of
/// them fail: the program uses the system's own.
struct OutputCalls {
  int (*open)(const char* path, int flags, mode_t mode) = &OpenWithMode;
  int (*ftruncate)(int fd, off_t length) = &::ftruncate;
  int (*close)(int fd) = &::close;
  WriteCall write = &::write;
};

/// Whether writing the file `path` names would change the data of an input.
enum class NameCheck {
  kClear,       // it would not
  kLeadsTo,     // the name leads to it, or, when nothing is there yet, the folder it would be
                // made in lies on it (a block device, or the image behind it)
  kCannotTell,  // the name or its folder could not be looked at (an I/O error, say): refused
};
NameCheck OutputNameLeadsTo(const char* path, const Storage& input);

class OutputFile {
 public:
  OutputFile() = default;
  /// Opens `path` for writing, creating it when nothing is there, but does
  /// not empty it: that waits until it has been judged. A FIFO waits here
  /// for its reader, as it would for any writer. Not open when it cannot be
  /// opened or looked at.
  static OutputFile Open(const char* path, const OutputCalls& calls = {});
  /// Takes over an open descriptor, as the run's own output, already emptied.
  static OutputFile Adopt(int fd, const OutputCalls& calls = {});
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Abandons it, when the run ends without committing it.
  ~OutputFile() { Abandon(); }

  bool is_open() const { return fd_ >= 0; }
  /// Where the dump's lines go.
  OutputSink sink() const { return {fd_, calls_.write}; }
  /// Where its data lives, to judge other outputs against it.
  const Storage& storage() const { return storage_; }

  /// True when writing the output would change the data of `input`.
  bool SharesStorageWith(const Storage& input) const;
  /// True when the output is the file, FIFO or pipe that `messages` writes to.
  bool IsWhereMessagesGo(FILE* messages) const;

  /// Empties a regular file that holds anything; a FIFO or a device is
  /// written as it is. An empty file is left alone: on some filesystems
  /// (ext4) a truncation marks the file to be forced to disk when it is
  /// closed, which costs a new dump dearly. False when emptying fails.
  bool Truncate();
  /// Closes it after a whole dump; false when the close reports that written
  /// data was lost, and a regular file is then emptied through a second
  /// descriptor kept for that.
  bool Commit();
  /// Commit in two steps, for outputs that stand or fall together: closes it,
  /// keeping a regular file's second descriptor, so that Abandon (or going
  /// out of scope) still empties it; false when the close reports that
  /// written data was lost. Release then lets the closed output be.
  bool Close();
  void Release();
  /// Gives it up. Before Truncate: closed untouched and, when this run
  /// created it and its name still leads to it, removed. After: closed, and
  /// a regular file left empty, so that a flow that loads the output without
  /// looking at the status finds nothing rather than part of a flash.
  void Abandon();

 private:
  bool regular() const { return S_ISREG(info_.st_mode); }

  int fd_ = -1;
  int spare_ = -1;  // once closed: a regular file's second descriptor, to empty it
  OutputCalls calls_;
  struct stat info_ {};
  Storage storage_;         // where its data lives
  bool created_ = false;    // this run made the file
  bool truncated_ = false;  // emptied, and maybe written since
  std::string path_;
};

/// Why an output is refused.
enum class OutputRefusal {
  kNone,
  kCannotOpen,         // it cannot be created, opened, looked at or emptied
  kSharesAnInput,      // writing it would change the data of the input numbered `input`
  kIsWhereMessagesGo,  // it is the file, FIFO or pipe standard output writes to
};

/// An output opened and judged, or the reason it was refused (then not open,
/// and left as it was).
struct JudgedOutput {
  OutputFile file;
  OutputRefusal refusal = OutputRefusal::kNone;
  size_t input = 0;  // with kSharesAnInput: which of the inputs
};

/// Judges `path` by its name alone, before anything is opened: refused when
/// it leads to one of `inputs`, or cannot be looked at.
JudgedOutput JudgeOutputName(const char* path, const std::vector<const Storage*>& inputs);

/// Opens `path` once it is known to be none of `inputs` and not where the
/// messages go: first by its name, so that an output that is an input but
/// cannot be opened for writing is still refused as what it is, then as
/// opened, whatever its name leads to by then. Emptied when judged sound.
JudgedOutput OpenJudgedOutput(const char* path, const std::vector<const Storage*>& inputs,
                              FILE* messages, const OutputCalls& calls = {});

/// As OpenJudgedOutput, but an output judged sound is not emptied yet: for a
/// run with several outputs, which judges them all before it empties any
/// (Truncate), so that a refusal of one leaves every one as it was.
JudgedOutput OpenJudgedOutputUnemptied(const char* path, const std::vector<const Storage*>& inputs,
                                       FILE* messages, const OutputCalls& calls = {});

}  // namespace wadrix

#endif  // WADRIX_CLI_OUTPUT_FILE_H_
