#!/usr/bin/env python3
"""Loads dumps that Wadrix writes with Verilog's $readmemh, in Icarus Verilog
and in Verilator, and checks that every word lands where the input says and
that no other word is set.

usage: check_readmemh.py WADRIX WORK_DIR

Each case makes an input, converts it with WADRIX, loads the dump into a
memory the size of the flash (load_dump.v) and compares what the simulator
holds with the input's bytes. A dump of a whole flash made with --fill must
set every word of the memory, each equal to the input, an added file or the
fill byte. Two damaged dumps, one with every address moved by a word and one
with every word's bytes swapped, must be rejected, which shows the comparison
can fail. Exits non-zero on the first problem.

Dumps that WADRIX writes with --word-bytes, --byte-order, --lanes and
--lane-bytes (words of 1, 2, 8 and 16 bytes, in either byte order, and
flashes split into 2 parts) are loaded in Icarus into memories of 8, 16, 64
and 128-bit words, each part into its own, and every word is compared with
the flash built and split here; the same words read in the other byte order,
or from the other part, must not compare. Each shape's dumps read back with
--to-binary in the same shape must give the flash again.
"""

import os
import random
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
BENCH = HERE / "load_dump.v"
UNSET = 0x5A5AA5A5  # what a word the dump did not set holds under Verilator


@dataclass
class Case:
    name: str
    file_size: int
    sizes: tuple  # (FlashSize, ImageSize), or () for the whole file
    first: int  # word address of the first and last word loaded
    last: int
    verilator: bool

    def words(self):
        """The memory: the whole flash, or for a whole file one word more than
        it holds, where a converted partial word would land."""
        return self.sizes[0] // 4 if self.sizes else self.file_size // 4 + 1


MIB = 1 << 20
CASES = [
    Case("whole file", 1024, (), 0x0, 0xFF, False),
    Case("whole file, one byte past a word", 1025, (), 0x0, 0xFF, False),
    Case("whole file, two bytes past a word", 1026, (), 0x0, 0xFF, False),
    Case("whole file, three bytes past a word", 1027, (), 0x0, 0xFF, True),
    Case("one word", 4, (), 0x0, 0x0, False),
    Case("top 128 KiB of a 256 KiB file, 4 MiB flash", 256 * 1024, (4 * MIB, 128 * 1024),
         0xF8000, 0xFFFFF, True),
    Case("top 64 bytes of 100, 256 MiB flash", 100, (256 * MIB, 64), 0x3FFFFF0, 0x3FFFFFF, True),
]


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def run(command, log):
    """Runs a command; its output goes to `log`, shown if it fails or warns."""
    with open(log, "w") as out:
        status = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode
    text = Path(log).read_text(errors="replace")
    # A reader that warns about the dump (an address out of range, a bad
    # digit) has not loaded it as written.
    if status != 0 or "warning" in text.lower() or "error" in text.lower():
        print(text, end="")
        fail(f"{command[0]} exited with status {status} or warned; see {log}")


def expected_words(data, sizes):
    """Word address -> value, as the IK dump format defines them."""
    flash, image = sizes if sizes else (len(data), len(data))
    offset, start = (flash - image) // 4, len(data) - image
    return {offset + n: int.from_bytes(data[start + 4 * n:start + 4 * n + 4], "little")
            for n in range(image // 4)}


def expected_flash(flash, fill, pieces):
    """Word address -> value for every word of a flash dumped with --fill:
    each (byte address, bytes) piece where it is placed, the fill byte
    everywhere else."""
    image = bytearray([fill]) * flash
    for address, data in pieces:
        image[address:address + len(data)] = data
    return {n: int.from_bytes(image[4 * n:4 * n + 4], "little") for n in range(flash // 4)}


def loaded_words(listing):
    words = {}
    for line in Path(listing).read_text().splitlines():
        address, value = line.split()
        words[int(address, 16)] = int(value, 16)
    return words


def differences(expected, loaded):
    """The first few words that differ, as text; empty when all agree."""
    problems = []
    for address in sorted(expected.keys() | loaded.keys()):
        want, got = expected.get(address), loaded.get(address)
        if want != got:
            show = lambda v: "unset" if v is None else f"{v:x}"
            problems.append(f"@{address:x}: expected {show(want)}, loaded {show(got)}")
    return problems[:5]


class Readers:
    """Icarus and Verilator builds of the bench, one per memory size."""

    def __init__(self, work):
        self.work = work
        self.built = {}

    def load(self, reader, words, dump, tag, width=32):
        key = (reader, words, width)
        if key not in self.built:
            self.built[key] = self.build(reader, words, width)
        listing = self.work / f"{tag}.{reader}.txt"
        command = self.built[key] + [f"+dump={dump}", f"+out={listing}"]
        run(command, self.work / f"{tag}.{reader}.log")
        return loaded_words(listing)

    def build(self, reader, words, width):
        out = self.work / (f"{reader}-{words}" + ("" if width == 32 else f"x{width}"))
        if reader == "icarus":
            run(["iverilog", "-g2005", f"-Pload_dump.WORDS={words}", f"-Pload_dump.WIDTH={width}",
                 "-o", f"{out}.vvp", str(BENCH)], f"{out}.build.log")
            return ["vvp", "-n", f"{out}.vvp"]
        run(["verilator", "--binary", "-j", "2", f"-GWORDS={words}", f"-GWIDTH={width}",
             "--Mdir", str(out), "-o", "load_dump", str(BENCH)], f"{out}.build.log")
        return [str(out / "load_dump")]


@dataclass
class ShapeCase:
    name: str
    word_bytes: int
    order: str  # "little" or "big": which end of a word holds its first byte
    lanes: int
    lane_bytes: int
    fill: object  # the fill byte, or None: only the files' words are set
    input_size: int
    at: int  # where the input and an added file of 320 bytes are placed
    added_at: int


FLASH = 16 * 1024
SHAPE_CASES = [
    ShapeCase("bytes, without fill", 1, "little", 1, 1, None, 1001, 0x11, 0x2003),
    ShapeCase("16-bit words, --fill", 2, "little", 1, 1, 0xA5, 1001, 0x102, 0x3000),
    ShapeCase("16-bit words, big-endian, --fill", 2, "big", 1, 1, 0xA5, 1001, 0x102, 0x3000),
    ShapeCase("64-bit words, --fill", 8, "little", 1, 1, 0xA5, 1001, 0x208, 0x2000),
    ShapeCase("64-bit words, big-endian, without fill", 8, "big", 1, 1, None, 1000, 0x208, 0x2000),
    ShapeCase("128-bit words, --fill", 16, "little", 1, 1, 0xA5, 1001, 0x210, 0x2000),
    ShapeCase("128-bit words, big-endian, --fill", 16, "big", 1, 1, 0xA5, 1001, 0x210, 0x2000),
    ShapeCase("dual quad SPI: 2 lanes of bytes, --fill", 4, "little", 2, 1, 0xFF, 1001, 0x204,
              0x2000),
    ShapeCase("two x16 parts on a 32-bit bus, without fill", 4, "little", 2, 2, None, 1000, 0x200,
              0x2000),
]


def expected_parts(case, pieces, order=None):
    """Word address -> value for each part, from the flash built byte by byte
    and dealt to the parts by each group's index."""
    image, covered = bytearray([case.fill or 0]) * FLASH, bytearray(FLASH)
    for address, data in pieces:
        image[address:address + len(data)] = data
        covered[address:address + len(data)] = b"\1" * len(data)
    group = case.lane_bytes if case.lanes > 1 else 1
    parts = []
    for part in range(case.lanes):
        own = [i for i in range(FLASH) if i // group % case.lanes == part]
        data, marks, w = bytes(image[i] for i in own), [covered[i] for i in own], case.word_bytes
        parts.append({n: int.from_bytes(data[w * n:w * n + w], order or case.order)
                      for n in range(len(data) // w)
                      if case.fill is not None or all(marks[w * n:w * n + w])})
    return parts


def check_shapes(wadrix, work, readers, rng):
    """Each shape's dump, every part, loaded and compared word by word."""
    for number, case in enumerate(SHAPE_CASES):
        start = time.monotonic()
        data, added = rng.randbytes(case.input_size), rng.randbytes(320)
        pieces = [(case.at, data), (case.added_at, added)]
        expected = expected_parts(case, pieces)
        source, extra = work / f"shape{number}.bin", work / f"shape{number}-added.bin"
        source.write_bytes(data)
        extra.write_bytes(added)
        dumps = [work / f"shape{number}-part{part}.dump" for part in range(case.lanes)]
        options = [f"--word-bytes={case.word_bytes}", f"--byte-order={case.order}",
                   f"--flash-size={FLASH}", f"--at={case.at:#x}",
                   f"--add={extra}@{case.added_at:#x}"]
        if case.lanes > 1:
            options += [f"--lanes={case.lanes}", f"--lane-bytes={case.lane_bytes}"]
        if case.fill is not None:
            options.append(f"--fill={case.fill:#x}")
        output = dumps[0] if case.lanes == 1 else work / f"shape{number}-part%d.dump"
        run([wadrix] + options + [str(source), str(output)], work / f"shape{number}.wadrix.log")
        # And back: --to-binary in the same shape gives the flash again, 0xFF
        # where no file gave a word.
        back = work / f"shape{number}.back"
        shape = [o for o in options if not o.startswith(("--at=", "--add=", "--fill="))]
        run([wadrix, "--to-binary"] + shape + [str(output), str(back)],
            work / f"shape{number}.back.log")
        flash = bytearray([0xFF if case.fill is None else case.fill]) * FLASH
        for address, piece in pieces:
            flash[address:address + len(piece)] = piece
        if back.read_bytes() != bytes(flash):
            fail(f"{case.name}: --to-binary did not give the flash back")
        words = FLASH // case.lanes // case.word_bytes
        loaded = [readers.load("icarus", words, dump, f"shape{number}-part{part}",
                               8 * case.word_bytes) for part, dump in enumerate(dumps)]
        for part in range(case.lanes):
            if case.fill is not None and len(loaded[part]) != words:
                fail(f"{case.name}, part {part}: {words - len(loaded[part])} words left unset (x)")
            problems = differences(expected[part], loaded[part])
            if problems:
                fail(f"{case.name}, part {part}: " + "; ".join(problems))
        # The comparison tells the byte orders and the parts apart.
        other = "big" if case.order == "little" else "little"
        wrong = expected_parts(case, pieces, other) if case.word_bytes > 1 else []
        if case.lanes > 1:
            wrong = expected[::-1]
        if wrong and not any(differences(w, l) for w, l in zip(wrong, loaded)):
            fail(f"{case.name}: the words compare in the wrong order or part too")
        print(f"ok  {case.name} (Icarus, reg [{8 * case.word_bytes - 1}:0]; "
              f"{case.lanes} part{'s' if case.lanes > 1 else ''} of {words} words; "
              f"{time.monotonic() - start:.1f} s)", flush=True)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    wadrix, work = os.path.abspath(sys.argv[1]), Path(sys.argv[2]).resolve()
    for tool in ("iverilog", "vvp", "verilator"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed")
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    readers = Readers(work)
    rng = random.Random(20261211)
    dumps = {}

    for number, case in enumerate(CASES):
        start = time.monotonic()
        data = rng.randbytes(case.file_size)
        expected = expected_words(data, case.sizes)
        # The table's addresses, worked out by hand, keep the checker honest.
        if (min(expected), max(expected)) != (case.first, case.last):
            fail(f"{case.name}: the checker places words at {min(expected):x}..{max(expected):x}")
        if UNSET in expected.values():
            fail(f"{case.name}: an input word equals the unset marker; change the seed")
        source, dump = work / f"case{number}.bin", work / f"case{number}.ik"
        source.write_bytes(data)
        arguments = [str(size) for size in case.sizes]
        run([wadrix, str(source), str(dump)] + arguments, work / f"case{number}.wadrix.log")
        dumps[case.name] = (dump, case, expected)
        for reader in ("icarus", "verilator") if case.verilator else ("icarus",):
            problems = differences(expected, readers.load(reader, case.words(), dump,
                                                          f"case{number}"))
            if problems:
                fail(f"{case.name}, {reader}: " + "; ".join(problems))
        print(f"ok  {case.name} ({'Icarus, Verilator' if case.verilator else 'Icarus'}; "
              f"@{case.first:x}..@{case.last:x}; {time.monotonic() - start:.1f} s)", flush=True)

    # A dump of a whole flash: every word set, the input and an added file
    # where --at and --add put them, and the fill byte in every other byte,
    # the input's last partial word included.
    start = time.monotonic()
    flash, at, added_at, fill = 64 * 1024, 0x200, 0x8000, 0xA5
    data, added = rng.randbytes(1001), rng.randbytes(300)
    expected = expected_flash(flash, fill, [(at, data), (added_at, added)])
    if len(expected) != flash // 4 or expected[at // 4 + 250] != int.from_bytes(
            data[1000:] + bytes([fill] * 3), "little"):
        fail("the checker's filled flash is not what --fill defines")
    source, extra, dump = work / "fill.bin", work / "fill-added.bin", work / "fill.ik"
    source.write_bytes(data)
    extra.write_bytes(added)
    run([wadrix, f"--flash-size={flash}", f"--at={at:#x}", f"--add={extra}@{added_at:#x}",
         f"--fill={fill:#x}", str(source), str(dump)], work / "fill.wadrix.log")
    loaded = readers.load("icarus", flash // 4, dump, "fill")
    if len(loaded) != flash // 4:
        fail(f"--fill: {flash // 4 - len(loaded)} words of the flash were left unset (x)")
    problems = differences(expected, loaded)
    if problems:
        fail("--fill, icarus: " + "; ".join(problems))
    print(f"ok  --fill=0x{fill:02X}, input at {at:#x}, a file added at {added_at:#x}, 64 KiB flash "
          f"(Icarus; every word set; {time.monotonic() - start:.1f} s)", flush=True)

    # The damaged dumps: the comparison must catch each.
    dump, case, expected = dumps["top 128 KiB of a 256 KiB file, 4 MiB flash"]
    lines = dump.read_bytes().split(b"\r\n")[:-1]
    damaged = {
        "addresses moved by one word": [
            b"@%x %s" % (int(line[1:].split()[0], 16) + 1, line.split()[1]) for line in lines],
        "bytes of each word swapped": [
            line.split()[0] + b" " + bytes.fromhex(line.split()[1].decode())[::-1].hex().encode()
            for line in lines],
    }
    for name, damaged_lines in damaged.items():
        path = work / (name.replace(" ", "_") + ".ik")
        path.write_bytes(b"".join(line + b"\r\n" for line in damaged_lines))
        # Icarus warns about the word moved past the top of the flash; the
        # comparison, not the warning, must reject the dump.
        listing = work / (path.stem + ".txt")
        subprocess.run(["vvp", "-n", str(work / f"icarus-{case.words()}.vvp"), f"+dump={path}",
                        f"+out={listing}"], stdout=subprocess.DEVNULL, check=True)
        problems = differences(expected, loaded_words(listing))
        if not problems:
            fail(f"a dump with its {name} was accepted")
        print(f"ok  rejected: a dump with its {name} ({problems[0]})", flush=True)

    check_shapes(wadrix, work, readers, rng)
    print("every dump loaded as written; every damaged dump rejected")


if __name__ == "__main__":
    main()
