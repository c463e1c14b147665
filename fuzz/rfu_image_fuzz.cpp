// An outdoor unit's software image as the server gave it: the file's header and the
// S-record text behind it, read and checked before the unit is told into its bootloader.
#include "RFU/rfu_internal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file(reinterpret_cast<const char *>(data), size), text, why;
    int rc = RFU_SW_UPLOAD_image_text(file, &text, &why);
    // A text taken is what follows the header, up to the end of its termination record.
    if (rc == RFU_IMAGE_OK && (text.size() + uint8_t(file[1]) != file.size() || text.find("S7") == std::string::npos))
        std::abort();
    return 0;
}
