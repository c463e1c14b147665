/*
 * Registers a waiting read, builds the correct answer to it, and lets the input damage that answer
 * and choose its length. The receiver's verdict is then compared with a separate field-by-field
 * check made here; a difference in either direction aborts.
 */
#include "support/eth_fpga_rx_fuzz.h"

#include "hw/eth_fpga.h"
#include "hw/eth_fpga_rx.h"
#include "support/fuzz_root.h"
#include "util/bytes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

void eth_fpga_rx_fuzz_init() { fuzz_unit_root(); }

void eth_fpga_rx_fuzz_input(const uint8_t *data, size_t size)
{
    constexpr size_t HEAD = 5, LONGEST = 80;
    if (size < HEAD)
        return;
    uint8_t dev = data[0] & 1, opcode = data[1] & 7, seq = data[2];
    uint32_t addr = data[3];
    // The read must be waiting before the frame is processed, since the frame is judged against
    // it.
    raw_rx_prepare(RAW_ETH_SIM_ADDRESS, dev, opcode, seq, addr);

    std::vector<uint8_t> f(LONGEST, 0);
    std::memcpy(&f[0], RAW_ETH_SIM_ADDRESS, RAW_ETH_ADDR_LEN);
    std::memcpy(&f[RAW_ETH_ADDR_LEN], ETH_FPGA_STATION_ADDRESS, RAW_ETH_ADDR_LEN);
    be_put16(&f[ETH_FPGA_OFF_TPID], ETH_FPGA_VLAN_TPID);
    be_put16(&f[ETH_FPGA_OFF_TCI], ETH_FPGA_VLAN_TCI);
    be_put16(&f[ETH_FPGA_OFF_TYPE], ETH_FPGA_ETHER_TYPE);
    f[ETH_FPGA_OFF_DEV] = dev;
    f[ETH_FPGA_OFF_OPCODE] = ETH_FPGA_OP_READ_ANSWER;
    f[ETH_FPGA_OFF_COUNT] = 1;
    be_put32(&f[ETH_FPGA_OFF_ADDR], addr);
    be_put32(&f[ETH_FPGA_OFF_DATA], 0x5A5AA5A5);
    f[ETH_FPGA_OFF_DATA + 4] = seq;
    // XOR with 0 keeps a byte, so an input of zeros after the head leaves the answer well formed.
    // Bytes beyond the 80th are ignored.
    for (size_t i = HEAD; i < size && i - HEAD < LONGEST; ++i)
        f[i - HEAD] ^= data[i];
    // Gives 0 to 79 bytes: a length byte of 200 leaves 40.
    f.resize(data[4] % LONGEST);

    // Exactly sized, so a read past the frame's end is caught.
    uint8_t *frame = f.empty() ? nullptr : new uint8_t[f.size()];
    if (frame != nullptr)
        std::memcpy(frame, f.data(), f.size());
    int taken = raw_pkt_process(frame, int(f.size()));
    uint32_t got = 0;
    bool answered = raw_rx_answer(&got);
    // The size test stands first so that the field reads after it stay inside the frame. With any
    // opcode but a read, no frame fits.
    bool fits = f.size() >= ETH_FPGA_ANSWER_LEN && opcode == ETH_FPGA_OP_READ &&
                std::memcmp(f.data(), RAW_ETH_SIM_ADDRESS, RAW_ETH_ADDR_LEN) == 0 &&
                std::memcmp(&f[RAW_ETH_ADDR_LEN], ETH_FPGA_STATION_ADDRESS, RAW_ETH_ADDR_LEN) == 0 &&
                be_get16(&f[ETH_FPGA_OFF_TPID]) == ETH_FPGA_VLAN_TPID &&
                be_get16(&f[ETH_FPGA_OFF_TCI]) == ETH_FPGA_VLAN_TCI &&
                be_get16(&f[ETH_FPGA_OFF_TYPE]) == ETH_FPGA_ETHER_TYPE && f[ETH_FPGA_OFF_DEV] == dev &&
                f[ETH_FPGA_OFF_OPCODE] == ETH_FPGA_OP_READ_ANSWER && f[ETH_FPGA_OFF_COUNT] == 1 &&
                be_get32(&f[ETH_FPGA_OFF_ADDR]) == addr && f[ETH_FPGA_OFF_DATA + 4] == seq;
    delete[] frame;
    // The expected data is read from the damaged frame, since the input may have changed the data
    // bytes of an otherwise valid answer.
    if (taken != (fits ? 1 : 0) || answered != fits || (fits && got != be_get32(&f[ETH_FPGA_OFF_DATA])))
        std::abort();
}
