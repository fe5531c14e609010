// The judge of shapes and the writer of a flash in any shape, on arbitrary
// bytes: a shape, a flash size, a fill byte or none, and pieces in whole
// words of the shape, read from the input's own bytes. The judge must refuse
// the layout without a fill byte exactly when some part's word holds bytes
// of a piece and bytes of none, marked here byte by byte; an accepted layout
// must give each part's dump as built here the plain way: the flash laid out
// byte by byte, dealt to the parts by each group's index, each word printed
// with snprintf. The program's writer is checked, and the writer of a flash
// in parts with each group formatter, for one lane too.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/dump_shape.h"
#include "convert/flash_dump.h"
#include "convert/ik_dump_internal.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/shaped_case.h"

namespace {

using shaped_case::ByteReader;
using shaped_case::Case;
using shaped_case::Parts;
using shaped_case::Writer;
using wadrix::ByteOrder;

// How many bytes of the word at `at` a piece gives.
WADRIX_NOT_COVERED size_t CoveredBytes(const std::vector<unsigned char>& covered, size_t at,
                                       size_t word) {
  size_t count = 0;
  for (size_t i = at; i < at + word; ++i) count += covered[i];
  return count;
}

WADRIX_NOT_COVERED std::string OracleDump(const Case& c, const Parts& parts, uint32_t part) {
  std::string dump;
  char text[24];
  const size_t word = c.shape.word_bytes;
  const std::vector<unsigned char>& bytes = parts.bytes[part];
  for (size_t at = 0; at + word <= bytes.size(); at += word) {
    if (!c.fill && CoveredBytes(parts.covered[part], at, word) != word) continue;
    std::snprintf(text, sizeof text, "@%zx ", at / word);
    dump += text;
    for (size_t i = 0; i < word; ++i) {
      const size_t k = c.shape.byte_order == ByteOrder::kBig ? i : word - 1 - i;
      std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(bytes[at + k]));
      dump += text;
    }
    dump += "\r\n";
  }
  return dump;
}

// The judge refuses exactly the layouts without a fill byte in which some
// part's word holds bytes of a piece and bytes of none, and names such a word.
WADRIX_NOT_COVERED void CheckJudgement(const Case& c, const Parts& parts,
                                       const wadrix::ShapeJudgement& judged) {
  bool split_word = false;
  const size_t word = c.shape.word_bytes;
  for (uint32_t part = 0; part < c.shape.lanes; ++part) {
    for (size_t at = 0; at + word <= parts.covered[part].size(); at += word) {
      const size_t covered = CoveredBytes(parts.covered[part], at, word);
      const bool split = covered != 0 && covered != word;
      split_word = split_word || split;
      if (judged.fault == wadrix::ShapeFault::kPartWordPartlyCovered && judged.part == part &&
          judged.word == at / word) {
        FUZZ_CHECK(split);
      }
    }
  }
  FUZZ_CHECK(judged.fault == (split_word && !c.fill ? wadrix::ShapeFault::kPartWordPartlyCovered
                                                    : wadrix::ShapeFault::kNone));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{data, size};
  const Case c = shaped_case::ReadCase(in);
  const Parts parts = shaped_case::Deal(c);
  const wadrix::ShapeJudgement judged =
      wadrix::JudgeShape(c.shape, c.flash_size, c.pieces, c.fill.has_value());
  CheckJudgement(c, parts, judged);
  if (judged.fault != wadrix::ShapeFault::kNone) return 0;
  std::vector<std::string> want;
  for (uint32_t part = 0; part < c.shape.lanes; ++part) want.push_back(OracleDump(c, parts, part));
  const wadrix::ShapedDumpBuffers buffers = wadrix::AllocateShapedDumpBuffers();
  FUZZ_CHECK(shaped_case::Write(c, Writer::kProgram, buffers) == want);
  FUZZ_CHECK(shaped_case::Write(c, Writer::kPartsPortable, buffers) == want);
  if (wadrix::internal::HasSse2Formatter()) {
    FUZZ_CHECK(shaped_case::Write(c, Writer::kPartsSse2, buffers) == want);
  }
  return 0;
}
