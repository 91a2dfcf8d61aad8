// libFuzzer entry point: output file naming and exclusive creation (core_checks.h).
// How to run it: the README's section on fuzzing.
#include "fuzz/core_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzNaming)
