// libFuzzer entry point: the warehouse's upload handling, multipart reading and PNG validation
// (warehouse_upload_checks.h). How to run it: the README's section on fuzzing.
#include "fuzz/warehouse_upload_checks.h"

TIVOLEN_FUZZ_ENTRY(tivolen::fuzz::FuzzWarehouseUpload)
