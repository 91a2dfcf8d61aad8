// libFuzzer entry point: the warehouse's request reading, head, body and trailer through the
// parser as the server configures it (warehouse_request_checks.h). How to run it: the README's
// section on fuzzing.
#include "fuzz/warehouse_request_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzWarehouseRequest)
