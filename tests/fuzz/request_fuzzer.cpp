// libFuzzer entry point: the upload request and multipart body, and the notice request (core_checks.h).
// How to run it: the README's section on fuzzing.
#include "fuzz/core_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzRequests)
