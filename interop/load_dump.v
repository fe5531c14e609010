// Loads a dump with $readmemh into a memory of WORDS words of WIDTH bits (32
// for the IK dump; 8, 16, 64 or 128 for the other word sizes), as a flash
// model or a memory in simulation is preloaded, and writes back every word
// the dump set, one "<hex address> <WIDTH/4 hex digits>" line each, in
// address order.
//   +dump=<dump to load>  +out=<listing to write>
module load_dump #(parameter WORDS = 1, parameter WIDTH = 32);
  reg [WIDTH-1:0] mem[0:WORDS-1];
  reg [8*1000-1:0] dump, out;  // file names of up to 1000 characters
  integer i, k, fd;

`ifdef VERILATOR
  // Two-state: a word the dump did not set keeps this value. The checker
  // makes sure no input word equals it, and runs Verilator on words of 32
  // bits and more only.
  localparam [WIDTH-1:0] UNSET = {WIDTH / 32{32'h5a5aa5a5}};
`define WADRIX_SET(a) (mem[a] !== UNSET)
`else
  // Four-state: a word the dump did not set stays all x.
`define WADRIX_SET(a) (^mem[a] !== 1'bx)
`endif
  // Icarus runs the scan one statement at a time: testing 64 words per step
  // keeps a 256 MiB flash to seconds. Addresses past the memory read as x
  // (Icarus) or the unset value (Verilator's simple loop below).
`define WADRIX_SET8(a) (`WADRIX_SET(a) || `WADRIX_SET(a + 1) || `WADRIX_SET(a + 2) || \
    `WADRIX_SET(a + 3) || `WADRIX_SET(a + 4) || `WADRIX_SET(a + 5) || `WADRIX_SET(a + 6) || \
    `WADRIX_SET(a + 7))

  initial begin
    if (!$value$plusargs("dump=%s", dump) || !$value$plusargs("out=%s", out))
      $fatal(1, "usage: +dump=<IK dump> +out=<listing>");
`ifdef VERILATOR
    for (i = 0; i < WORDS; i = i + 1) mem[i] = UNSET;
`endif
    $readmemh(dump, mem);
    fd = $fopen(out, "w");
    if (fd == 0) $fatal(1, "cannot write %0s", out);
    for (i = 0; i < WORDS; i = i + 64)
`ifndef VERILATOR
      if (`WADRIX_SET8(i) || `WADRIX_SET8(i + 8) || `WADRIX_SET8(i + 16) ||
          `WADRIX_SET8(i + 24) || `WADRIX_SET8(i + 32) || `WADRIX_SET8(i + 40) ||
          `WADRIX_SET8(i + 48) || `WADRIX_SET8(i + 56))
`endif
        for (k = i; k < i + 64 && k < WORDS; k = k + 1)
          if (`WADRIX_SET(k)) $fwrite(fd, "%0h %h\n", k, mem[k]);
    $fclose(fd);
    $finish;
  end
endmodule
