// The ESS counters: the latch registers and the one mutex that makes every latch-and-read
// of the queue block's counters exclusive, the 64-bit readers the bridge and the traffic
// manager call, the queue depths and the GMAC counters' names.
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"

#include "engine/vrex.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"

#include <cstring>

namespace ess {

// Made at load, so that the bridge's readings before the ESS starts are serialised too.
pthread_mutex_t queue_counters_mutex = PTHREAD_MUTEX_INITIALIZER;

const char *const GMAC_COUNTER_NAMES[GMAC_COUNTERS] = {
    "RX_GOOD_FRAMES", "RX_SYNC_FRAMES", "RX_CUT_THRU_FRAMES", "RX_PAUSE_FRAMES", "RX_CRC_ERRORS",
    "RX_ALIGN_CODE_ERRORS", "RX_OVERSIZED_FRAMES", "RX_JABBER_FRAMES", "RX_UNDERSIZED_FRAMES", "RX_FRAGMENTS",
    "RX_FILTERED_FRAMES", "RX_HI_PRIO_LEN_ERR_FRAMES", "RX_OCTETS", "TX_GOOD_FRAMES", "TX_BROADCAST_FRAMES",
    "TX_MULTICAST_FRAMES", "TX_PAUSE_FRAMES", "TX_DEFERRED_FRAMES", "TX_COLLISION_FRAMES", "TX_SINGLE_COLL_FRAMES",
    "TX_MULTCOLL_FRAMES", "TX_EXCESSIVE_COLLISIONS", "TX_LATE_COLLISIONS", "TX_UNDERRUN", "TX_CARRIER_SENSEERRORS",
    "TX_OCTETS", "64OCTET_FRAMES", "65T127OCTET_FRAMES", "128T255OCTET_FRAMES", "256T511OCTET_FRAMES",
    "512T1023OCTET_FRAMES", "1024TUPOCTET_FRAMES", "NET_OCTETS", "RX_SOF_OVERRUNS", "RX_MOF_OVERRUNS",
    "RX_DMA_OVERRUNS",
};

namespace {

// A failed read under the lock raises its alarm only once the lock is released (every
// caller releases it then): the alarm service is not called with the mutex held.
thread_local int pending_code = ESS_OK;

void raise_pending()
{
    int code = pending_code;
    pending_code = ESS_OK;
    alarm_for(code);
}

// Takes the mutex and writes 1 to the latch: 0 with the mutex held, or -1 with it free.
int latch(const char *fn, int line, uint32_t latch_register)
{
    if (lock(fn, &queue_counters_mutex) != OK)
        return ERROR;
    int code = write_logged(fn, line, latch_register, 1);
    if (code == ESS_OK)
        return OK;
    unlock(fn, &queue_counters_mutex);
    alarm_for(code);
    return ERROR;
}

int release(const char *fn)
{
    int rc = unlock(fn, &queue_counters_mutex);
    raise_pending();
    return rc;
}

int read64(const char *fn, int line, uint32_t high, uint8_t *counter)
{
    DM_CHECK(counter == nullptr, ERROR);
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t word = 0;
        int code = read_logged(fn, line, high + 4 * i, &word);
        if (code != ESS_OK) {
            pending_code = code;
            return ERROR;
        }
        std::memcpy(counter + 4 * i, &word, sizeof word);
    }
    return OK;
}

}  // namespace
}  // namespace ess

using namespace ess;

int ESS_Init_QUEUE_Counters_Read_Mutex()
{
    // The mutex is ready from the process's start (a reading may hold it now): it is taken
    // and released once, so that a broken one shows.
    if (lock(__func__, &queue_counters_mutex) != OK)
        return ERROR;
    return unlock(__func__, &queue_counters_mutex);
}

int HW_API_ESS_Lock_QUEUE_GenericCounters(uint32_t latch_register)
{
    return latch(__func__, __LINE__, latch_register);
}

int HW_API_ESS_UnLock_QUEUE_GenericCounters(uint32_t) { return release(__func__); }

int HW_API_ESS_Lock_Generic_Counters() { return HW_API_ESS_Lock_QUEUE_GenericCounters(QUEUE_LOCK_GEN_STAT); }

int HW_API_ESS_Unlock_Generic_Counters() { return HW_API_ESS_UnLock_QUEUE_GenericCounters(QUEUE_LOCK_GEN_STAT); }

int HW_API_ESS_Lock_Debug_Stat() { return HW_API_ESS_Lock_QUEUE_GenericCounters(QUEUE_LOCK_DBG_STAT); }

int HW_API_ESS_Unlock_Debug_Stat() { return HW_API_ESS_UnLock_QUEUE_GenericCounters(QUEUE_LOCK_DBG_STAT); }

int HW_API_ESS_Lock_QUEUE_Debug_Counters() { return latch(__func__, __LINE__, QUEUE_LOCK_DBG_STAT); }

int HW_API_ESS_UnLock_QUEUE_Debug_Counters()
{
    int code = write_logged(__func__, __LINE__, QUEUE_LOCK_DBG_STAT, 0);
    int rc = release(__func__);
    alarm_for(code);
    return code == ESS_OK ? rc : ERROR;
}

#define ESS_COUNTER_READER(name, high) \
    int name(uint8_t *counter) { return read64(#name, __LINE__, (high), counter); }

ESS_COUNTER_READER(HW_API_ESS_GFP_Get_Tx_Frames_Count, QUEUE_TX_ETH_FRAME_IN)
ESS_COUNTER_READER(HW_API_ESS_GFP_Get_Tx_Bytes_In_Count, QUEUE_TX_ETH_BYTE_IN)
ESS_COUNTER_READER(HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count, QUEUE_TX_ETH_BYTE_OUT)
ESS_COUNTER_READER(HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count, QUEUE_TX_ETH_IDLE_BYTE)
ESS_COUNTER_READER(HW_API_ESS_GFP_Get_Rx_Bytes_Out_Count, QUEUE_RX_ETH_BYTE)
ESS_COUNTER_READER(HW_API_ESS_GFP_Get_Rx_Frames, QUEUE_RX_ETH_FRAME)
ESS_COUNTER_READER(HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames, QUEUE_TX_SYNC_FRAME_IN_CNT)
ESS_COUNTER_READER(HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes, QUEUE_TX_SYNC_BYTE_IN)
ESS_COUNTER_READER(HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames, QUEUE_TX_SYNC_FRAME_DROP)
ESS_COUNTER_READER(HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes, QUEUE_TX_SYNC_BYTE_DROP)
ESS_COUNTER_READER(HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames, QUEUE_RX_SYNC_FRAME)
ESS_COUNTER_READER(HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes, QUEUE_RX_SYNC_BYTE)
ESS_COUNTER_READER(HW_API_ESS_Get_CUT_THRU_Tx_Frames, QUEUE_TX_CUT_THRU_FRAME)
ESS_COUNTER_READER(HW_API_ESS_Get_CUT_THRU_Tx_Bytes, QUEUE_TX_CUT_THRU_BYTE)
ESS_COUNTER_READER(HW_API_ESS_Get_CUT_THRU_Rx_Frames, QUEUE_RX_ETH_CUT_THRU_FRAME_CNT_HI)
ESS_COUNTER_READER(HW_API_ESS_Get_CUT_THRU_Rx_Bytes, QUEUE_RX_CUT_THRU_BYTE)

int ESS_read_queue_depth(uint32_t queue, uint32_t *depth)
{
    DM_CHECK(depth == nullptr, ERROR);
    ESS_DEBUG(DEBUG_COUNTERS, "%s(queue_num = %d)\n", __func__, int(queue));
    if (queue >= uint32_t(ESS_QUEUES))
        return OK;
    if (HW_API_ESS_Lock_QUEUE_Debug_Counters() != OK) {
        log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Debug_Counters Failed\n", __func__);
        return ERROR;
    }
    uint32_t value = 0;
    int code = read_logged(__func__, __LINE__, queue < 2 ? QUEUE_01_DEPTH_REGISTER : QUEUE_23_DEPTH_REGISTER, &value);
    if (code != ESS_OK) {
        HW_API_ESS_UnLock_QUEUE_Debug_Counters();
        alarm_for(code);
        return ERROR;
    }
    if (HW_API_ESS_UnLock_QUEUE_Debug_Counters() != OK) {
        log_err("%s - ERROR: HW_API_ESS_UnLock_QUEUE_Debug_Counters Failed\n", __func__);
        return ERROR;
    }
    *depth = (queue % 2 == 0 ? value : value >> 16) & 0xFFFF;
    ESS_DEBUG(DEBUG_COUNTERS, "%s(): queue_depth = %d\n", __func__, int(*depth));
    return OK;
}
