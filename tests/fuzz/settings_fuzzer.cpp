// libFuzzer entry point: the settings loader and the endpoint hosts (core_checks.h).
// How to run it: the README's section on fuzzing.
#include "fuzz/core_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzSettings)
