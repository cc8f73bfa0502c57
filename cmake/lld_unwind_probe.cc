// Built and run at configure time with lld: an FDE of zero length directly
// before a function that throws and catches. Exits 0 when the exception is
// caught, aborts when the linker let the empty FDE hide the function's own.
asm(".pushsection .text.korvane_probe,\"ax\",@progbits\n"
    "korvane_probe_empty:\n"
    ".cfi_startproc\n"
    ".cfi_endproc\n"
    ".popsection\n");

__attribute__((section(".text.korvane_probe"), noinline)) int throws_and_catches() {
  try {
    throw 42;
  } catch (int x) {
    return x;
  }
}

int main() { return throws_and_catches() == 42 ? 0 : 1; }
