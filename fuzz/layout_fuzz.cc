// The option numbers, the flash layout and the whole-flash writer on
// arbitrary bytes. The first byte gives the length of a text that both
// number readers must judge as the notation says, computed here in 128 bits;
// the bytes after it describe a layout request, with sizes and addresses now
// small, now at the edges of 4 GiB and 2^64. An accepted layout must be sound
// on its own terms, and when its flash is small, its dump written to memory
// must be the flash built as bytes and printed one word at a time.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/flash_dump.h"
#include "convert/ik_dump.h"
#include "convert/layout.h"
#include "convert/option_number.h"
#include "fuzz/fuzz_check.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kLargestCheckedFlash = 4096;  // flashes whose dump is checked
constexpr uint64_t kLargestCheckedInput = 8192;

int Digit(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The notation read again, the value kept in 128 bits and capped there, so
// that a value past 64 bits is seen as such rather than wrapped.
struct Reading {
  bool matches = false;  // the text is digits and at most one multiplier
  bool has_multiplier = false;
  Wide value = 0;
};

Reading ReadNotation(std::string_view text) {
  Reading reading;
  unsigned base = 10;
  size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  const size_t digits_from = at;
  const Wide cap = Wide{1} << 70;  // past 64 bits, with room for a multiplier
  for (; at < text.size() && Digit(text[at], base) >= 0; ++at) {
    reading.value = reading.value * base + static_cast<unsigned>(Digit(text[at], base));
    if (reading.value > cap) reading.value = cap;
  }
  if (at == digits_from) return reading;
  const std::string_view suffix = text.substr(at);
  const std::string_view multipliers[] = {"", "K", "M", "G", "", "KiB", "MiB", "GiB"};
  for (unsigned i = 0; i < 8; ++i) {
    if (suffix == multipliers[i] && (i % 4 != 0 || suffix.empty())) {
      reading.matches = true;
      reading.has_multiplier = i % 4 != 0;
      reading.value <<= 10 * (i % 4);
      return reading;
    }
  }
  return reading;
}

void CheckNumbers(std::string_view text) {
  const std::optional<uint64_t> number = wadrix::ParseOptionNumber(text);
  const std::optional<uint8_t> byte = wadrix::ParseOptionByte(text);
  const Reading reading = ReadNotation(text);
  const bool fits = reading.matches && reading.value <= UINT64_MAX;
  FUZZ_CHECK(number.has_value() == fits);
  if (number) FUZZ_CHECK(Wide{*number} == reading.value);
  const bool is_byte = reading.matches && !reading.has_multiplier && reading.value <= 255;
  FUZZ_CHECK(byte.has_value() == is_byte);
  if (byte) FUZZ_CHECK(Wide{*byte} == reading.value);
}

// Takes the request's numbers from the bytes; zeros once they run out.
struct ByteReader {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint64_t Raw64() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return value;
  }
  // Mostly small and in whole words, now and then near 4 GiB or anything.
  uint64_t Number() {
    const uint8_t choice = Byte();
    switch (choice % 8) {
      case 0:
        return Raw64();
      case 1:
        return 4 * kGiB + Byte() % 9 - 4;
      case 2:
        return UINT64_MAX - Byte() % 9;
      case 3:
        return Byte() % 64;
      default:
        return (uint64_t{Byte()} << 8 | Byte()) % (kLargestCheckedFlash + 1) / 4 * 4;
    }
  }
};

uint8_t ContentByte(size_t file, uint64_t offset) {
  return static_cast<uint8_t>(offset * 131 + file * 29 + (offset >> 8));
}

std::string OracleDump(const std::vector<wadrix::FlashPiece>& pieces, uint64_t flash_size,
                       std::optional<uint8_t> fill) {
  std::vector<uint8_t> flash(flash_size, fill.value_or(0));
  std::vector<bool> shown(flash_size / 4, fill.has_value());
  for (const wadrix::FlashPiece& p : pieces) {
    for (uint64_t i = 0; i < p.length; ++i) {
      flash[p.address + i] = ContentByte(p.file, p.file_offset + i);
    }
    for (uint64_t w = p.address / 4; w < (p.address + p.length) / 4; ++w) shown[w] = true;
  }
  std::string dump;
  char line[32];
  for (size_t w = 0; w < shown.size(); ++w) {
    if (!shown[w]) continue;
    const uint8_t* b = &flash[4 * w];
    const unsigned word =
        unsigned{b[0]} | unsigned{b[1]} << 8 | unsigned{b[2]} << 16 | unsigned{b[3]} << 24;
    const int n = std::snprintf(line, sizeof line, "@%x %08x\r\n", static_cast<unsigned>(w), word);
    dump.append(line, static_cast<size_t>(n));
  }
  return dump;
}

// Writes the layout's dump, each file a memory file of ContentByte bytes.
void CheckDump(const wadrix::LayoutRequest& request, const wadrix::Layout& layout,
               std::optional<uint8_t> fill) {
  const auto flash_size = static_cast<uint64_t>(request.flash_size);
  std::vector<FILE*> files(request.added.size() + 1, nullptr);
  for (const wadrix::FlashPiece& p : layout.pieces) {
    const uint64_t size = p.file == 0 ? request.input_size : request.added[p.file - 1].size;
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = ContentByte(p.file, i);
    const int fd = memfd_create("file", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0 && write(fd, bytes.data(), size) == static_cast<ssize_t>(size));
    files[p.file] = fdopen(fd, "rb");
    FUZZ_CHECK(files[p.file] != nullptr);
  }
  const int out = memfd_create("dump", MFD_CLOEXEC);
  FUZZ_CHECK(out >= 0);
  const wadrix::DumpBuffers buffers = wadrix::AllocateDumpBuffers();
  const wadrix::FlashDumpResult result =
      wadrix::WriteFlashDump(layout.pieces, files.data(), flash_size, fill, {out}, buffers);
  FUZZ_CHECK(result.result == wadrix::DumpResult::kFinished);
  for (FILE* file : files) {
    if (file != nullptr) std::fclose(file);
  }
  std::string dump(static_cast<size_t>(lseek(out, 0, SEEK_CUR)), '\0');
  FUZZ_CHECK(pread(out, dump.data(), dump.size(), 0) == static_cast<ssize_t>(dump.size()));
  close(out);
  FUZZ_CHECK(dump == OracleDump(layout.pieces, flash_size, fill));
}

void CheckLayout(ByteReader& reader) {
  wadrix::LayoutRequest request{};
  request.flash_size = static_cast<int64_t>(reader.Number());
  request.input_size = reader.Number();
  request.image_size =
      static_cast<int64_t>(reader.Byte() % 4 == 0 ? reader.Number() : request.input_size);
  if (reader.Byte() % 2 == 1) request.input_address = reader.Number();
  const size_t added = reader.Byte() % 6;
  for (size_t i = 0; i < added; ++i) {
    const uint64_t size = reader.Number();
    request.added.push_back({size, reader.Number()});
  }
  const uint8_t fill_byte = reader.Byte();
  request.fill = reader.Byte() % 2 == 1;

  const wadrix::Layout layout = wadrix::ComputeLayout(request);
  if (layout.error != wadrix::LayoutError::kNone) {
    FUZZ_CHECK(layout.file <= request.added.size());
    FUZZ_CHECK(layout.error != wadrix::LayoutError::kOverlap || layout.other_file < layout.file);
    FUZZ_CHECK(layout.pieces.empty());
    return;
  }

  // Sound on its own terms: each file of non-zero length once, where it asked
  // to be, in whole words unless there is a fill byte; ascending, disjoint,
  // inside the flash.
  const auto flash_size = static_cast<uint64_t>(request.flash_size);
  FUZZ_CHECK(request.flash_size >= 0 && flash_size % 4 == 0 && flash_size <= 4 * kGiB);
  const auto image_size = static_cast<uint64_t>(request.image_size);
  FUZZ_CHECK(request.image_size >= 0 && image_size <= request.input_size);
  // Without an address the input's words end at the top of the flash.
  const Wide image_words = (static_cast<Wide>(image_size) + 3) / 4 * 4;
  FUZZ_CHECK(request.input_address || image_words <= flash_size);
  const uint64_t input_address =
      request.input_address.value_or(static_cast<uint64_t>(flash_size - image_words));
  FUZZ_CHECK(layout.input_address == input_address);
  std::vector<int> seen(request.added.size() + 1, 0);
  Wide previous_end = 0;
  for (const wadrix::FlashPiece& p : layout.pieces) {
    FUZZ_CHECK(p.file <= request.added.size());
    ++seen[p.file];
    FUZZ_CHECK(p.length > 0);
    FUZZ_CHECK(p.address % 4 == 0);
    FUZZ_CHECK(request.fill || p.length % 4 == 0);
    FUZZ_CHECK(p.address >= previous_end);
    previous_end = p.address + (static_cast<Wide>(p.length) + 3) / 4 * 4;
    FUZZ_CHECK(previous_end <= flash_size);
    if (p.file == 0) {
      FUZZ_CHECK(p.file_offset == request.input_size - image_size);
      FUZZ_CHECK(p.length == image_size);
      FUZZ_CHECK(p.address == input_address);
    } else {
      FUZZ_CHECK(p.file_offset == 0);
      FUZZ_CHECK(p.length == request.added[p.file - 1].size);
      FUZZ_CHECK(p.address == request.added[p.file - 1].address);
    }
  }
  FUZZ_CHECK(seen[0] == (image_size > 0 ? 1 : 0));
  for (size_t i = 1; i < seen.size(); ++i) {
    FUZZ_CHECK(seen[i] == (request.added[i - 1].size > 0 ? 1 : 0));
  }

  if (flash_size <= kLargestCheckedFlash && request.input_size <= kLargestCheckedInput) {
    CheckDump(request, layout, request.fill ? std::optional<uint8_t>(fill_byte) : std::nullopt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t text_size = std::min<size_t>(data[0] % 48, size - 1);
  CheckNumbers(std::string_view(reinterpret_cast<const char*>(data + 1), text_size));
  ByteReader reader{data + 1 + text_size, size - 1 - text_size};
  CheckLayout(reader);
  return 0;
}
