// The modem chip's firmware file (pvg610.fw) as the server gave it: its size field and the
// records behind the boot stage, judged before any of it reaches the chip. The input is the
// file's 24 header bytes, then what follows the 8 KiB boot stage (the stage itself carries no
// structure); its last four bytes are made the file's checksum, so the records are read.
#include "modem_chip/pvg_host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t head = 24, stage = PVG610_BOOT_STAGE_LEN;
    std::vector<uint8_t> image(head + stage, 0x5A);
    std::memcpy(image.data(), data, std::min(size, head));
    if (size > head)
        image.insert(image.end(), data + head, data + size);
    image.resize(image.size() + 4);
    uint32_t sum = pvgChecksum(0, image.data() + 4, uint32_t(image.size() - 8), 1);
    for (int i = 0; i < 4; i++)
        image[image.size() - 4 + size_t(i)] = uint8_t(sum >> (8 * i));
    PVG610_ImageChecksumOk(image.data(), uint32_t(image.size()));
    return 0;
}
