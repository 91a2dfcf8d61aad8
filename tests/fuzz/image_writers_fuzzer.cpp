// libFuzzer entry point: the PNG, BMP, GIF and JPEG writers against independent decoders (image_checks.h).
// How to run it: the README's section on fuzzing.
#include "fuzz/image_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzImageWriters)
