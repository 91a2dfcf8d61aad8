// libFuzzer entry point: the capture editor's core under any sequence of edits (edit_checks.h).
// How to run it: the README's section on fuzzing.
#include "fuzz/edit_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzEditor)
