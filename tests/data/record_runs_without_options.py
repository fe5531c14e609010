#!/usr/bin/env python3
"""Records runs_without_options.txt: what Wadrix did, before it had options,
for a fixed set of command lines without any option.

The table was made with the program built from commit 73cdb36 (the last one
before options), in its release preset:

    python3 tests/data/record_runs_without_options.py OLD/build/release/Wadrix \
        > tests/data/runs_without_options.txt

tests/runs_without_options_test.cc replays every row with the program as it
is now and asks for the same status, standard output and output bytes. Each
row runs in a fresh folder that holds the inputs below; their bytes follow
the formula byte i = (i * 37 + 11) & 255, which the test computes too.

Format: a row starts with "case"; then one "arg" line per argument, "before"
when the output exists beforehand (with those bytes), "status", "stdout",
and, for rows whose second argument names a file other than the input,
"output" with its name and then "holds" with its bytes or "absent". Values are escaped:
backslash, \\n, \\r, and \\xHH for every byte outside printable ASCII and a
space that ends a value.
"""

import os
import subprocess
import sys
import tempfile

# Inputs every row's folder holds: name -> size.
INPUTS = {
    "s0.bin": 0,
    "s3.bin": 3,
    "s8.bin": 8,
    "s10.bin": 10,
    "s40.bin": 40,
    "s1000.bin": 1000,
    "s65542.bin": 65536 + 6,
    # Names a script may hand over that look like options to a reader.
    "--": 10,
    "-": 10,
    "-4": 8,
    "--5.bin": 40,
}
FOLDER = "folder"  # a folder beside them
OLD_OUTPUT = b"old contents of the output\n"

# (arguments, whether out.ik exists beforehand)
CASES = [
    # The whole file from word address 0.
    (["s0.bin", "out.ik"], False),
    (["s3.bin", "out.ik"], False),
    (["s8.bin", "out.ik"], False),
    (["s10.bin", "out.ik"], True),
    (["s40.bin", "out.ik"], False),
    (["s1000.bin", "out.ik"], False),
    (["s65542.bin", "out.ik"], False),
    # The top ImageSize bytes at the top of a FlashSize-byte flash.
    (["s40.bin", "out.ik", "64", "16"], False),
    (["s40.bin", "out.ik", "48", "6"], False),
    (["s40.bin", "out.ik", "40", "40"], False),
    (["s10.bin", "out.ik", "10", "10"], False),
    (["s10.bin", "out.ik", "16", "9"], False),
    (["s1000.bin", "out.ik", "4194304", "1000"], True),
    (["s65542.bin", "out.ik", "4194304", "65536"], False),
    (["s40.bin", "out.ik", "64", "0"], False),
    (["s0.bin", "out.ik", "64", "0"], False),
    # Negative, wrapping and loosely written sizes.
    (["s40.bin", "out.ik", "0", "8"], False),
    (["s40.bin", "out.ik", "64", "-4"], False),
    (["s40.bin", "out.ik", "-64", "8"], False),
    (["s40.bin", "out.ik", "-2147483648", "40"], False),
    (["s40.bin", "out.ik", "2147483648", "8"], False),
    (["s40.bin", "out.ik", "4294967360", "4294967312"], False),
    (["s40.bin", "out.ik", "18446744073709551680", "8"], False),
    (["s40.bin", "out.ik", " +64", "\t16"], False),
    (["s40.bin", "out.ik", "64abc", "16xyz"], False),
    (["s40.bin", "out.ik", "0x40", "8"], False),
    (["s40.bin", "out.ik", "4M", "1k"], False),
    (["s40.bin", "out.ik", "-4", "-4"], False),
    # Sizes without a number: the output is emptied first.
    (["s8.bin", "out.ik", "abc", "8"], True),
    (["s8.bin", "out.ik", "", "8"], True),
    (["s8.bin", "out.ik", "- 5", "8"], True),
    (["s8.bin", "out.ik", "64", "--5"], True),
    (["s8.bin", "out.ik", "64", "   "], True),
    (["s8.bin", "out.ik", "+", "-"], False),
    # ImageSize larger than the input.
    (["s8.bin", "out.ik", "64", "12"], True),
    (["s0.bin", "out.ik", "4", "4"], False),
    (["s8.bin", "out.ik", "64", "-2147483647"], False),
    # Wrong argument counts.
    ([], False),
    (["s8.bin"], False),
    (["s8.bin", "out.ik", "64"], True),
    (["s8.bin", "out.ik", "64", "8", "x"], True),
    (["s8.bin", "out.ik", "64", "8", "x", "y"], False),
    # Inputs that cannot be read, outputs that cannot be written.
    (["missing.bin", "out.ik"], True),
    (["missing.bin", "out.ik", "abc", "def"], False),
    ([FOLDER, "out.ik"], False),
    (["", "out.ik"], False),
    (["s8.bin", FOLDER], False),
    (["s8.bin", "none/out.ik"], False),
    (["s8.bin", ""], False),
    # The output is the input.
    (["s8.bin", "s8.bin"], False),
    (["s8.bin", "./s8.bin", "64", "8"], False),
    (["--", "--"], False),
    # -- and - are file names, and so are names that start with --5 or -4.
    (["--", "out.ik"], False),
    (["-", "out.ik"], False),
    (["--", "out.ik", "16", "8"], False),
    (["s8.bin", "--"], False),
    (["-", "--", "16", "8"], False),
    (["s8.bin", "-"], False),
    (["--5.bin", "out.ik"], False),
    (["--5.bin", "--5.ik", "64", "16"], False),
    (["-4", "out.ik", "-4", "-4"], False),
    (["s8.bin", "out.ik", "--", "-"], True),
]


def input_bytes(size):
    return bytes((i * 37 + 11) & 255 for i in range(size))


def escape(data):
    text = []
    for at, byte in enumerate(data):
        if byte == 0x5C:
            text.append("\\\\")
        elif byte == 0x0A:
            text.append("\\n")
        elif byte == 0x0D:
            text.append("\\r")
        elif 0x20 < byte < 0x7F or (byte == 0x20 and at + 1 < len(data)):
            text.append(chr(byte))
        else:
            text.append("\\x%02x" % byte)
    return "".join(text)


def record(program, args, output_exists):
    with tempfile.TemporaryDirectory() as folder:
        for name, size in INPUTS.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(input_bytes(size))
        os.mkdir(os.path.join(folder, FOLDER))
        # The file the run writes, unless it is the input or no file at all.
        output = None
        if (len(args) >= 2 and args[1] not in ("", FOLDER) and
                os.path.normpath(args[1]) != os.path.normpath(args[0])):
            output = args[1]
        lines = ["case"]
        lines += ["arg " + escape(arg.encode()) for arg in args]
        if output_exists:
            with open(os.path.join(folder, output), "wb") as f:
                f.write(OLD_OUTPUT)
            lines.append("before " + escape(OLD_OUTPUT))
        run = subprocess.run([program] + args, cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if run.stderr:
            sys.exit("standard error for %r: %r" % (args, run.stderr))
        lines.append("status %d" % run.returncode)
        lines.append("stdout " + escape(run.stdout))
        if output is not None:
            lines.append("output " + escape(output.encode()))
            path = os.path.join(folder, output)
            if os.path.lexists(path):
                with open(path, "rb") as f:
                    lines.append("holds " + escape(f.read()))
            else:
                lines.append("absent")
        return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: record_runs_without_options.py PROGRAM")
    program = os.path.abspath(sys.argv[1])
    print("# Runs without options and what Wadrix did before it had options;")
    print("# made by tests/data/record_runs_without_options.py, which tells the format.")
    for args, output_exists in CASES:
        print("\n".join(record(program, args, output_exists)))


if __name__ == "__main__":
    main()
