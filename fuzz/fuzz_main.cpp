// A libFuzzer entry for one target; VX_FUZZ_TARGET names it at build time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!vx::fuzz::RunTarget(VX_FUZZ_TARGET, {data, size})) {
        std::abort();  // a target the entry table does not know: a build mistake
    }
    return 0;
}
