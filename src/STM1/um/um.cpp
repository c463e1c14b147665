// The SDH mapper driver: each operation writes the registers its header lists.
#include "STM1/um/um.h"

#include "hw/eth_fpga.h"

#include <mutex>

namespace {

// No UM_RESULT value is 0: a register access that returns 0 becomes UM_SUCCESS (1) and another
// code UM_FAILURE (2), so callers compare with UM_SUCCESS instead of testing for zero.
UM_RESULT result(int rc) { return rc == 0 ? UM_SUCCESS : UM_FAILURE; }

// The offset functions of the header do not check their block, and a bad one lands in another
// block's registers: um_framer(-1) wraps to 0xD0000, which is UM_TMUX.
bool block_ok(int block) { return block >= 0 && block < UM_BLOCKS; }

UM_APP_FNC pm_up = nullptr, pm_down = nullptr;

constexpr uint32_t SES_BLOCKS = 2400;  // 30 % of the 8000 B2 blocks of a second

// The line PM record and its lock: the compute's second and a close from the test menu
// (a client thread) change it, each whole under the lock.
std::mutex line_pm_lock;
UM_LINE_PM line_pm = {};

}  // namespace

UM_CGA_CONFIG umCGA_Config = {};
std::atomic<int> umCalcPmAsSts3s{1};

int um_reg_write(uint32_t base, uint32_t reg, uint32_t value) { return mapperFpgaWrite(base, reg, value); }

int um_reg_read(uint32_t base, uint32_t reg, uint32_t *value)
{
    return ethFpgaRead32(ETH_FPGA_DEV_ID_MAPPER, base + reg, value);
}

int um_reg_modify(uint32_t base, uint32_t reg, uint32_t mask, uint32_t value)
{
    // Read and write share one hold of the lock, so another holder cannot change the register in
    // between. Bits outside mask survive: old 0xAB with mask 0xF and value 0x1 gives 0xA1. A
    // failed read leaves the register unwritten.
    ethCSMutexWait();
    uint32_t old = 0;
    int rc = um_reg_read(base, reg, &old);
    if (rc == 0)
        rc = um_reg_write(base, reg, (old & ~mask) | (value & mask));
    ethCSMutexRelease();
    return rc;
}

UM_RESULT umDeviceInit(uint32_t base, int mode, int param)
{
    if (um_reg_write(base, UM_MPU + 2, uint32_t(mode)) != 0)
        return UM_FAILURE;
    return result(um_reg_write(base, UM_MPU + 3, uint32_t(param)));
}

UM_RESULT umPLL_Init(uint32_t base) { return result(um_reg_write(base, UM_MPU + 4, 1)); }

UM_RESULT umSTS1_ConnectInit(uint32_t base) { return result(um_reg_write(base, UM_TMUX + 90, 0)); }

UM_RESULT umSTS1_Connect(uint32_t base, int direction, uint32_t tmux_port, uint32_t spe_port)
{
    // Only the low four bits pick the connection register; the rest of the port is ignored. Port
    // 0x12 gives n = 2, so TMUX register 92.
    uint32_t n = tmux_port & 0xF;
    if (n < 1 || n > 3 || (direction != 0 && direction != 1))
        return UM_ARG_FAILURE;
    // The mask keeps a wide SPE port out of the direction bit. SPE port 0x003 with direction 1 is
    // written as 0x1003.
    return result(um_reg_write(base, UM_TMUX + 91 + n - 1, (spe_port & 0xFFF) | uint32_t(direction) << 12));
}

UM_RESULT umSPE_Init(uint32_t base, int block, uint32_t flags)
{
    if (!block_ok(block))
        return UM_ARG_FAILURE;
    return result(um_reg_write(base, um_vtmpr(block), flags));
}

UM_RESULT umSPE_Prov(uint32_t base, int block, const UM_SPE_PROV *prov)
{
    if (!block_ok(block) || prov == nullptr || prov->valid == 0)
        return UM_ARG_FAILURE;
    // A failed write returns at once and leaves the fields already written in place; nothing is
    // rolled back.
    for (int i = 0; i < 3; i++)
        if (um_reg_write(base, um_vtmpr(block) + 2 + uint32_t(i), prov->vt_connect[i]) != 0)
            return UM_FAILURE;
    return UM_SUCCESS;
}

UM_RESULT umVT_Init(uint32_t base, int block, int link, uint32_t type, int)
{
    if (!block_ok(block) || link < 1 || link > UM_MAX_LINKS ||
        (type != UM_MAP_DISABLED && type != UM_MAP_VC12 && type != UM_MAP_VT15))
        return UM_ARG_FAILURE;
    // Links count from 1: link 1 is register 220, link 28 register 247. Only the low four bits
    // change, so remapping a link keeps the rest of its register.
    return result(um_reg_modify(base, um_vtmpr(block) + uint32_t(link) + 219, 0xF, type));
}

UM_RESULT umDS1DJA_Init(uint32_t base, int block, int, uint32_t mode)
{
    if (!block_ok(block))
        return UM_ARG_FAILURE;
    return result(um_reg_write(base, um_dja(block), mode));
}

UM_RESULT umXC1_ConnectInit(uint32_t base) { return result(um_reg_write(base, UM_MRXC, 1)); }

UM_RESULT umXC1_Connect(uint32_t base, int, uint32_t source, uint32_t destination)
{
    // The destination is itself the register offset, so 0x0105 goes to MRXC 0x10105; the limit of
    // 0xFFFF keeps the write within that range.
    if (source > 0xFFFF || destination > 0xFFFF || (destination & 0xFF) == 0)
        return UM_ARG_FAILURE;
    return result(um_reg_write(base, UM_MRXC + 0x10000 + destination, source));
}

UM_RESULT umTMUX_Init(uint32_t base, uint32_t config) { return result(um_reg_write(base, UM_TMUX, config)); }

UM_RESULT umTMUX_Prov(uint32_t base, const UM_TMUX_PROV *prov)
{
    if (prov == nullptr || prov->valid == 0)
        return UM_ARG_FAILURE;
    // A row of sts1 packs into one word at four bits a field: {1, 2, 3} gives 0x321. Nothing masks
    // the fields, so a first or second field above 15 would run into its neighbour.
    uint32_t words[9] = {};
    for (int i = 0; i < 3; i++)
        words[i] = prov->sts1[i][0] | prov->sts1[i][1] << 4 | prov->sts1[i][2] << 8;
    words[3] = prov->e1_fields[0];
    words[4] = prov->e1_fields[1];
    words[5] = prov->entries[0];
    words[6] = prov->entries[1];
    // The valid word is written last, so a failure part way returns before it reaches the mapper.
    words[7] = prov->valid;
    for (uint32_t i = 0; i < 8; i++)
        if (um_reg_write(base, UM_TMUX + 410 + i, words[i]) != 0)
            return UM_FAILURE;
    return UM_SUCCESS;
}

UM_RESULT umFRM_SubBlockInit(uint32_t base, int block, int sub_block, uint32_t param)
{
    if (!block_ok(block) || sub_block < 0 || sub_block > 7)
        return UM_ARG_FAILURE;
    // A sub-block owns two registers for the halves of its parameter: sub-block 5 with 0x00010002
    // writes 2 to register 10, then 1 to register 11.
    uint32_t reg = um_framer(block) + 2 * uint32_t(sub_block);
    if (um_reg_write(base, reg, param & 0xFFFF) != 0)
        return UM_FAILURE;
    return result(um_reg_write(base, reg + 1, param >> 16));
}

UM_RESULT umFRM_LinkInit(uint32_t base, int block, int sub_block, int, int direction, const UM_FRM_LINK *rec)
{
    if (!block_ok(block) || rec == nullptr || sub_block < 0 || sub_block > 7 || direction < 1 || direction > 3)
        return UM_ARG_FAILURE;
    // The first field must stay below 256, as it is not masked: first 3 and second 4 give 0x403.
    return result(um_reg_write(base, um_framer(block) + 0x20 + uint32_t(sub_block), rec->first | rec->second << 8));
}

UM_RESULT umFRM_LinkEnable(uint32_t base, int block, int, int direction)
{
    if (!block_ok(block) || direction < 1 || direction > 3)
        return UM_ARG_FAILURE;
    return result(um_reg_write(base, um_framer(block) + 0x30, uint32_t(direction)));
}

UM_RESULT umCGA_Init()
{
    // The configuration is read without a lock, so it must not change during the call. The mode
    // goes last and is not written when one of the six values fails.
    for (uint32_t i = 0; i < 6; i++)
        if (um_reg_write(0, UM_MPU + 30 + i, umCGA_Config.value[i]) != 0)
            return UM_FAILURE;
    return result(um_reg_write(0, UM_MPU + 36, umCGA_Config.mode));
}

UM_RESULT CGA_Prov(uint32_t a, uint32_t b, uint32_t c, uint32_t d, UM_APP_FNC up, UM_APP_FNC down)
{
    if (up == nullptr || down == nullptr)
        return UM_ARG_FAILURE;
    const uint32_t v[] = {a, b, c, d};
    for (uint32_t i = 0; i < 4; i++)
        if (um_reg_write(0, UM_MPU + 40 + i, v[i]) != 0)
            return UM_FAILURE;
    return UM_SUCCESS;
}

UM_RESULT umPM_Init(UM_APP_FNC up, UM_APP_FNC down)
{
    if (up == nullptr || down == nullptr)
        return UM_ARG_FAILURE;
    pm_up = up;
    pm_down = down;
    {
        // The scope ends before the register write, so the record's lock is not held during it. A
        // repeated initialisation starts the totals from zero again.
        std::lock_guard<std::mutex> g(line_pm_lock);
        line_pm = {};
    }
    return result(um_reg_write(0, UM_MPU + 44, 1));
}

UM_RESULT PM_Interval(int kind)
{
    if (kind != PM_1SEC && kind != PM_15MIN)
        return UM_ARG_FAILURE;
    // The lock is held across the counters' read and clear too: a close never falls between
    // a second's read and its count.
    std::lock_guard<std::mutex> g(line_pm_lock);
    // A close touches no register and keeps invalid, which describes the last second and not the
    // interval.
    if (kind == PM_15MIN) {
        line_pm.bbe = 0;
        line_pm.es = line_pm.ses = 0;
        return UM_SUCCESS;
    }
    // The lock order is line_pm_lock first, then the Ethernet-FPGA lock; taking them the other way
    // round elsewhere could deadlock with this.
    uint32_t low = 0, high = 0, status = 0;
    // The counters clear on read: a second's errors are counted once.
    ethCSMutexWait();
    // Both words are read before either is zeroed. A failed read skips the zeroing, so the errors
    // stay in the counters for the next call.
    int rc = um_reg_read(0, UM_TMUX + 100, &low);
    if (rc == 0)
        rc = um_reg_read(0, UM_TMUX + 101, &high);
    if (rc == 0)
        rc = um_reg_write(0, UM_TMUX + 100, 0) | um_reg_write(0, UM_TMUX + 101, 0);
    ethCSMutexRelease();
    if (rc != 0 || um_reg_read(0, UM_TMUX + 61, &status) != 0)
        return UM_FAILURE;
    // Each register carries 16 bits of the count: low 1 and high 1 make 65537.
    uint32_t errors = (low & 0xFFFF) | (high & 0xFFFF) << 16;
    line_pm.invalid = (status & 0x4) != 0 ? 1 : 0;
    // An invalid second adds nothing to the totals. Its errors were already zeroed above, so they
    // do not spill into the next valid second.
    if (line_pm.invalid == 0) {
        line_pm.bbe += errors;
        if (errors > 0)
            line_pm.es++;
        // A severely errored second is an errored second too: 2400 errors raise both es and ses,
        // 2399 only es.
        if (errors >= SES_BLOCKS)
            line_pm.ses++;
    }
    return UM_SUCCESS;
}

UM_LINE_PM umLinePmGet()
{
    std::lock_guard<std::mutex> g(line_pm_lock);
    return line_pm;
}

UM_RESULT umLoopback(uint32_t base, int block, int, int type, int, int)
{
    // Only block 0, the line, is accepted, and type 2 is refused along with other unknown types.
    if (block != 0 || (type != 0 && type != 1 && type != 3))
        return UM_ARG_FAILURE;
    return result(um_reg_write(base, UM_TMUX + 16, uint32_t(type)));
}

UM_RESULT umFieldTest(uint32_t base, uint32_t code)
{
    static const uint32_t patterns[] = {0x5555, 0xAAAA, 0x00FF, 0xFF00, 0x1234};
    uint32_t value = 0;
    // The read test passes when the access itself works, whatever value comes back.
    if (code == 0x100)
        return result(um_reg_read(base, UM_MPU + 5, &value));
    if (code < 0x200 || code > 0x204)
        return UM_ARG_FAILURE;
    // The code's offset from 0x200 picks the pattern: 0x202 writes 0x00FF and passes only when
    // 0x00FF reads back. The lock spans both accesses so that another holder cannot overwrite the
    // register between them.
    uint32_t want = patterns[code - 0x200];
    ethCSMutexWait();
    int rc = um_reg_write(base, UM_MPU + 5, want);
    if (rc == 0)
        rc = um_reg_read(base, UM_MPU + 5, &value);
    ethCSMutexRelease();
    if (rc != 0)
        return UM_FAILURE;
    return value == want ? UM_SUCCESS : UM_FAILURE;
}

const char *STM1_um_return_code_text(int result)
{
    switch (result) {
    case UM_SUCCESS: return "SUCCESS";
    case UM_FAILURE: return "FAILURE";
    case UM_ARG_FAILURE: return "ARG_FAILURE";
    case UM_UNIMPLEMENTED: return "UNIMPLEMENTED";
    case UM_INCOMPLETE: return "INCOMPLETE";
    default: return "UNKNOWN_ERR";
    }
}
