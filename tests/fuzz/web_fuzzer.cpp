// libFuzzer entry point: the full-page size, the page step over a document tree and page numbers
// (core_checks.h). How to run it: the README's section on fuzzing.
#include "fuzz/core_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzWeb)
