// Description files come from the unit's disk and may be damaged or hostile: arbitrary
// bytes read as each of the five files by a started engine, whose records are applied to
// real descriptors (parameter, text, alarm, event, command), confirmation and error texts.
#include "support/xml_record_fuzz.h"

// The engine starts before the first input, so what it keeps for its life (the store's
// page cache among it) is not taken for a leak of that input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    xml_record_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xml_record_fuzz_input(data, size);
    return 0;
}
