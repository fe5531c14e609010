// The output: the one place that opens, judges, empties and closes it, so
// that a refused or failed run never leaves part of a dump, nor a file it
// created only to refuse.
#ifndef WADRIX_CLI_OUTPUT_FILE_H_
#define WADRIX_CLI_OUTPUT_FILE_H_

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/storage.h"
#include "convert/output_sink.h"

namespace wadrix {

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
  static OutputFile Open(const char* path);
  /// Takes over an open descriptor, as the run's own output.
  static OutputFile Adopt(int fd);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Closes it unchecked, as Refuse does, when the run ends without closing it.
  ~OutputFile();

  bool is_open() const { return fd_ >= 0; }
  /// Where the dump's lines go.
  OutputSink sink() const { return {fd_}; }

  /// True when writing the output would change the data of `input`.
  bool SharesStorageWith(const Storage& input) const;
  /// True when the output is the file, FIFO or pipe that `messages` writes to.
  bool IsWhereMessagesGo(FILE* messages) const;

  /// Empties a regular file that holds anything; a FIFO or a device is
  /// written as it is. An empty file is left alone: on some filesystems
  /// (ext4) a truncation marks the file to be forced to disk when it is
  /// closed, which costs a new dump dearly. False when emptying fails.
  bool Empty();
  /// Gives a refused output up untouched: closes it and, when this run
  /// created it and its name still leads to it, removes it.
  void Refuse();
  /// Closes it after a dump that failed, leaving a regular file empty.
  void CloseEmptied();
  /// Closes it after a whole dump; false when the close reports that written
  /// data was lost, and a regular file is then emptied through a second
  /// descriptor kept for that.
  bool Close();

 private:
  bool regular() const { return S_ISREG(info_.st_mode); }

  int fd_ = -1;
  struct stat info_ {};
  Storage storage_;       // where its data lives
  bool created_ = false;  // this run made the file
  std::string path_;
};

}  // namespace wadrix

#endif  // WADRIX_CLI_OUTPUT_FILE_H_
