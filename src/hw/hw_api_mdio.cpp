// The MDIO window of the "aux" block.
#include "hw/hw_api_mdio.h"

#include "hw/hw_api.h"
#include "util/log.h"
#include "util/time_scale.h"

pthread_mutex_t HW_MDIO_READ_WRITE_LOCK = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Window registers: command and status (start/busy bit 7, read bit 6, second bus bit 5,
// device bits 4-0), register number, write data low and high, read data low and high.
constexpr uint16_t MDIO_COMMAND = 12;
constexpr uint16_t MDIO_REGISTER = 13;
constexpr uint16_t MDIO_WRITE_LOW = 14;
constexpr uint16_t MDIO_WRITE_HIGH = 15;
constexpr uint16_t MDIO_READ_LOW = 16;
constexpr uint16_t MDIO_READ_HIGH = 17;
constexpr uint8_t MDIO_START = 0x80;
constexpr uint8_t MDIO_READ = 0x40;
constexpr uint8_t MDIO_SECOND_BUS = 0x20;
constexpr int MDIO_POLLS = 100;

// The switch's global registers: the address-table operation register, busy while bit 15
// is set.
constexpr int SWITCH_GLOBAL = 27;
constexpr int SWITCH_ATU_OPERATION = 11;
constexpr uint16_t ATU_BUSY = 0x8000;
constexpr uint16_t ATU_FLUSH_ALL = 0x9000;  // start a flush of every learnt address
constexpr uint16_t ATU_START = 0x8000;

constexpr int PHY_CLASS_REG = 28;
constexpr uint16_t PHY_CLASS_A = 0x0803;
constexpr int PHY_CONTROL = 0;
constexpr uint16_t PHY_SW_RESET = 0xB100;

// Port status register of the switch and the PHY: link up bit.
constexpr int LINK_STATUS_REG = 17;
constexpr uint16_t LINK_UP = 0x0400;
constexpr int LINK_POLLS = 5000;
constexpr int SWITCH_MEZZANINE_PORT = 6;
constexpr int SWITCH_CPU_PORT = 10;

FPGA_DEVICE *const aux = FPGA_DEV_ID_AUX;

// The window takes a command once the last one is done (no sleep between the reads).
int mdio_idle()
{
    for (int i = 0; i < MDIO_POLLS; i++) {
        uint8_t status = 0;
        if (fpgaRead8(aux, 0, MDIO_COMMAND, &status) != 0)
            return -1;
        if ((status & MDIO_START) == 0)
            return 0;
    }
    return -1;
}

uint8_t mdio_command(int id, int device, uint8_t op)
{
    return uint8_t((device & 31) | MDIO_START | op | (id == HW_API_MDIO_PHY_ID ? MDIO_SECOND_BUS : 0));
}

int mdio_write(int id, int device, int reg, uint16_t value)
{
    if (mdio_idle() != 0)
        return -1;
    if (fpgaWrite8(aux, 0, MDIO_REGISTER, uint8_t(reg)) != 0 ||
        fpgaWrite8(aux, 0, MDIO_WRITE_HIGH, uint8_t(value >> 8)) != 0 ||
        fpgaWrite8(aux, 0, MDIO_WRITE_LOW, uint8_t(value & 0xFF)) != 0)
        return -1;
    // The write completes on its own: the next command's idle wait sees to it.
    return fpgaWrite8(aux, 0, MDIO_COMMAND, mdio_command(id, device, 0)) != 0 ? -1 : 0;
}

int mdio_read(int id, int device, int reg, uint16_t *value)
{
    if (mdio_idle() != 0 || fpgaWrite8(aux, 0, MDIO_REGISTER, uint8_t(reg)) != 0 ||
        fpgaWrite8(aux, 0, MDIO_COMMAND, mdio_command(id, device, MDIO_READ)) != 0 || mdio_idle() != 0)
        return -1;
    uint8_t high = 0, low = 0;
    if (fpgaRead8(aux, 0, MDIO_READ_HIGH, &high) != 0 || fpgaRead8(aux, 0, MDIO_READ_LOW, &low) != 0)
        return -1;
    *value = uint16_t(high << 8 | low);
    return 0;
}

// Waits until the switch's address-table operation is done; *last is the last value read.
int atu_idle(uint16_t *last)
{
    for (int i = 0; i < MDIO_POLLS; i++)
        if (HW_API_mdio_ReadFrom16BitReg(HW_API_MDIO_SWITCH_ID, SWITCH_GLOBAL, SWITCH_ATU_OPERATION, last) == 0 &&
            (*last & ATU_BUSY) == 0)
            return 0;
    return -1;
}

struct Link {
    const char *name;    // in the failure line
    const char *down;    // the line of a link that stays down
    int id, device;
};

// 0 when the link came up or stayed down with every read answered; -1 when the last read
// failed.
int link_wait(const Link &l)
{
    int rc = 0;
    for (int i = 1; i <= LINK_POLLS; i++) {
        util_scaled_sleep_ms(1);
        uint16_t v = 0;
        rc = HW_API_mdio_ReadFrom16BitReg(l.id, l.device, LINK_STATUS_REG, &v);
        if (rc == 0 && (v & LINK_UP) != 0)
            return 0;
    }
    if (rc != 0) {
        log_err("HW_API_check_switch_db_link_status: failed to wait for %s link up. Err(%d) Iteration(%d) \n", l.name,
                rc, LINK_POLLS);
        return -1;
    }
    log_err(l.down, l.device);
    return 0;
}

}  // namespace

namespace {

// One whole access under the window's lock; a lock or unlock that fails is logged.
template <typename Access>
int mdio_locked(const char *lock_failed, const char *unlock_failed, Access access)
{
    if (pthread_mutex_lock(&HW_MDIO_READ_WRITE_LOCK) != 0) {
        log_err("%s", lock_failed);
        return -1;
    }
    int rc = access();
    if (pthread_mutex_unlock(&HW_MDIO_READ_WRITE_LOCK) != 0) {
        log_err("%s", unlock_failed);
        return -1;
    }
    return rc;
}

}  // namespace

int HW_API_mdio_WriteTo16BitReg(int id, int device, int reg, uint16_t value)
{
    return mdio_locked("\n  ERROR in HW_API_mdio_WriteTo16BitReg: unable to lock mutex HW_MDIO_READ_WRITE_LOCK\n",
                       "\n  ERROR in HW_API_mdio_WriteTo16BitReg: unable to unlock mutex HW_MDIO_READ_WRITE_LOCK\n",
                       [&] { return mdio_write(id, device, reg, value); });
}

int HW_API_mdio_ReadFrom16BitReg(int id, int device, int reg, uint16_t *value)
{
    DM_CHECK(value == nullptr, -1);
    return mdio_locked("\nERROR in HW_API_mdio_ReadFrom16BitReg: unable to lock mutex HW_MDIO_READ_WRITE_LOCK\n",
                       "\n  ERROR in HW_API_mdio_ReadFrom16BitReg: unable to unlock mutex HW_MDIO_READ_WRITE_LOCK\n",
                       [&] { return mdio_read(id, device, reg, value); });
}

int HW_API_mdio_FlushSwitchMacLearning()
{
    uint16_t last = 0;
    if (atu_idle(&last) != 0)
        return -1;
    if (HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_SWITCH_ID, SWITCH_GLOBAL, SWITCH_ATU_OPERATION,
                                    uint16_t((last & 0x0FFF) | ATU_FLUSH_ALL)) != 0)
        return -1;
    if (atu_idle(&last) != 0)
        return -1;
    return HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_SWITCH_ID, SWITCH_GLOBAL, SWITCH_ATU_OPERATION,
                                       uint16_t((last & 0x0FFF) | ATU_START));
}

int HW_API_init_phy(int phy)
{
    int rc = HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_PHY_ID, phy, PHY_CLASS_REG, PHY_CLASS_A);
    if (rc != 0)
        log_err("HW_API_init_phy: failed to Set Class-A(#1)\n");
    rc |= HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_PHY_ID, phy, PHY_CONTROL, PHY_SW_RESET);
    if (rc != 0)
        log_err("HW_API_init_phy: failed to do sw-reset to PHY\n");
    rc |= HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_PHY_ID, phy, PHY_CLASS_REG, PHY_CLASS_A);
    if (rc != 0)
        log_err("HW_API_init_phy: failed to Set Class-A(#2)\n");
    return rc;
}

int HW_API_check_switch_db_link_status(int phy)
{
    const Link links[] = {
        {"Mezzanine", "HW_API_check_switch_db_link_status: Mezzine link(%d) isn't up\n", HW_API_MDIO_SWITCH_ID,
         SWITCH_MEZZANINE_PORT},
        {"Phy", "HW_API_check_switch_db_link_status: Phy link(%d) isn't up\n", HW_API_MDIO_PHY_ID, phy},
        {"CPU", "HW_API_check_switch_db_link_status: CPU link(%d) isn't up\n", HW_API_MDIO_SWITCH_ID, SWITCH_CPU_PORT},
    };
    for (const Link &l : links)
        if (link_wait(l) != 0)
            return -1;
    return 0;
}
