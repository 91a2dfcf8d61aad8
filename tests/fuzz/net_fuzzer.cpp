// libFuzzer entry point: host and host:port texts, cookie dates and the cookie jar under any caps
// (core_checks.h). How to run it: the README's section on fuzzing.
#include "fuzz/core_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzNet)
