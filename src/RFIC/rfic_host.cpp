// The host layer of the IF transceiver: the glue through which the register API reaches
// the chip's SPI device and the main FPGA.
#define DM_LOG_FILE "RFIC/RFIC"
#include "RFIC/RFIC.h"

#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/spi.h"
#include "util/log.h"

#include <atomic>
#include <vector>

namespace {

// Register and buffer writes go to the transceiver over SPI, while the 8 and 16 bit register calls
// go to the common FPGA device. The device argument does not select hardware here; where it is
// used, it just appears in the trace. The writers report through RFIC_HOST_DebugPrint, which stays
// silent until RFIC_HOST_SetDebug switches it on.
constexpr uint32_t RFIC_DEBUG_MASK = 0x80000000;

std::atomic<int> host_debug{0};
// The trace's instance, found when tracing is switched on: the trace runs under the chip lock,
// which is never held across an engine lookup.
std::atomic<ENTITY_ID> trace_id{0};

}  // namespace

int RFIC_HOST_SendMsg(int device, uint8_t address, uint8_t data)
{
    int status = rficRegWrite(address, data) == 0 ? 0 : -1;
    RFIC_HOST_DebugPrint(">>>>>>>>>>>>>>>>>>>>>>>> RFIC_HOST_SendMsg msgStatus=%d addr=0x%x data=0x%x deviceIndex=%d \r\n",
                         status, address, data, device);
    return status;
}

int RFIC_HOST_Sendbuff(int device, int length)
{
    // A negative length would turn into a huge size_t in the vector's constructor.
    if (length < 0)
        return -1;
    std::vector<uint8_t> zeros(size_t(length), 0);
    int status = rficBufWrite(zeros.data(), length) == 0 ? 0 : -1;
    RFIC_HOST_DebugPrint(">>>>>>>>>>>>>>>>>>>>>>>> RFIC_HOST_Sendbuff msgStatus=%d deviceIndex=%d buffLength=%d\r\n",
                         status, device, length, 0);
    return status;
}

int RFIC_HOST_SetReg8(int device, uint16_t address, uint8_t data)
{
    fpgaWrite8(FPGA_DEV_ID_COMMON, 0, address, data);
    // The value returned is the trace call's, which is 0 while tracing is off.
    return RFIC_HOST_DebugPrint(">>>>>>>>>>>>>>>>>>>>>>>> RFIC_HOST_SetReg8 addr=0x%x data=0x%x deviceIndex=%d \r\n",
                                address, data, device, 0);
}

int RFIC_HOST_SetReg16(int device, uint16_t address, uint16_t data)
{
    fpgaWrite16(FPGA_DEV_ID_COMMON, 0, address, data);
    return RFIC_HOST_DebugPrint(">>>>>>>>>>>>>>>>>>>>>>>> RFIC_HOST_SetReg16 addr=0x%x data=0x%x deviceIndex=%d \r\n",
                                address, data, device, 0);
}

uint8_t RFIC_HOST_GetReg8(int, uint16_t address)
{
    // Starting from zero keeps the result defined even if the read stores nothing.
    uint8_t v = 0;
    fpgaRead8(FPGA_DEV_ID_COMMON, 0, address, &v);
    return v;
}

uint16_t RFIC_HOST_GetReg16(int, uint16_t address)
{
    uint16_t v = 0;
    fpgaRead16(FPGA_DEV_ID_COMMON, 0, address, &v);
    return v;
}

void RFIC_HOST_SetDebug(int on)
{
    ENTITY_ID id = 0;
    if (on != 0 && DM_EntityFind(ENTITY_RFIC_PATH, &id) != 0)
        id = 0;
    // The id is stored before the flag, so a thread that sees tracing switched on also finds the
    // id.
    trace_id = id;
    host_debug = on;
}

// Takes four int arguments whatever the format needs; callers with three conversions pass a spare
// 0, which printf-style formatting ignores. Formats may therefore use int conversions only, four
// at most.
int RFIC_HOST_DebugPrint(const char *format, int a1, int a2, int a3, int a4)
{
    if (host_debug == 0 || format == nullptr)
        return 0;
    ENTITY_ID id = trace_id;
    if (id == 0) {
        DM_CHECK_LINE("DM_EntityFind(ENTITY_RFIC_PATH, &id)");
        return -1;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    DM_LogMsg(id, RFIC_DEBUG_MASK, format, a1, a2, a3, a4);
#pragma GCC diagnostic pop
    return 0;
}

// Whole milliseconds only: 10000 gives 10, and anything below 1000 gives 0.
int RFIC_HOST_Delay(int microseconds) { return DM_Delay(microseconds / 1000); }

int RFIC_HOST_GetTemperature(int)
{
    uint32_t celsius = 0;
    if (DM_IntGet("/platform/idc-board/temperature", &celsius, DO_DEF) != 0) {
        MK_LogUnexpected("RFIC", "DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH,TEMPERATURE), &tempC, DO_DEF)",
                         __LINE__);
        // RFIC_APP_SetSynthFrequency compares against this value to detect a failed read.
        return -300;
    }
    // The parameter is read as unsigned, so the cast brings back the sign: 0xFFFFFFF6 becomes -10.
    return int(int32_t(celsius));
}
