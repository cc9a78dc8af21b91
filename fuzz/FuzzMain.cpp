// libFuzzer's entry for one target; ZELVO_FUZZ_ENTRY names its function in FuzzEntries.h.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz::ZELVO_FUZZ_ENTRY(data, size);
}
