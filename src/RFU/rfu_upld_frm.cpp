// The firmware upload: "/radio/rfu/rfu-fw-upload" loads the outdoor unit's FPGA image with
// a stop-and-wait dialogue on link 0 (START, DATA blocks, END; each answered ACK or NACK),
// retried on a refusal or a silent unit, with its status, progress and events. Also the
// upload timer that this upload and the software upload share.
//
// Lock order: fw_m, then the engine's global lock. While holding fw_m the upload calls only
// engine functions that never call back into it (sets of its own parameters, which have no
// hooks, and its events), so the session, its file and the timer change under one mutex.
#define DM_LOG_FILE "RFU/RFU_upld_frm"
#include "RFU/rfu_internal.h"

#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace {

const char *const FILE_NAME = "RFU/RFU_upld_frm";
const char *const FW_UPLOAD = "rfu-fw-upload";
const char *const STATUS = "internal-fw-download-status";
const char *const COUNTER = "internal-fw-download-counter";
const char *const IMAGE = "/usr/local/lib/rfu/corvane.fw";
constexpr uint32_t DEBUG_MASK = 0x20000000;
// Each silent wait counts as one refusal. With four retransmissions allowed, a unit that never
// answers START is given up after five waits, about 15 seconds.
constexpr uint32_t REPLY_WAIT_MS = 3000;
constexpr int MAX_RETRANSMISSIONS = 4;
constexpr int BLOCK = 46;

// The order matters: each value indexes the rows of RFU_FW_UPLOAD_UpdateMonitor, and the first
// three, the only ones a session's phase takes, also index the note and failure texts in
// RFU_FW_UPLOAD_rcv_NACK.
enum { FW_UPLD_STATE_START, FW_UPLD_STATE_DATA, FW_UPLD_STATE_END, FW_UPLD_STATE_ERROR, FW_UPLD_STATE_TIMEOUT,
       FW_UPLD_STATE_CANCEL };
// These are the stored status values and follow the order of status_names.
enum { ST_NONE, ST_ERROR, ST_STARTING, ST_SEND_BLOCK, ST_TIME_OUT, ST_DONE };

// The session record: the instance's user data, never freed.
struct RFU_FW_UPLOAD_SESSION {
    // Number of the DATA block in flight. It starts at 0, moves only on an ACK and wraps to 0
    // after 65535.
    uint16_t packet = 0;
    // Image bytes confirmed so far, without the header and without counting escapes; END sends it
    // as the total.
    uint32_t acknowledged = 0;
    FILE *image = nullptr;
    bool active = false;
    int retransmissions = 0;
    int phase = FW_UPLD_STATE_START;
    bool end_of_file = false;
    // Kept until the next block is read, so that a refusal can resend the same bytes without going
    // back in the file.
    uint8_t block[BLOCK] = {};
    int block_len = 0;
    // Set by the reply timer and cleared by an ACK, not by a refusal. One silence among the
    // refusals of a frame therefore makes the upload end as a time-out rather than an error.
    bool timed_out = false;
    uint32_t payload = 0;
};

std::mutex fw_m;

// The upload timer slot: whichever upload holds it runs; the timer itself lives for the
// process's life, so a callback that fires late never reads freed memory.
std::mutex slot_m;
// 0 means free, so owner codes must not be 0.
int slot_owner = 0;
DM_Timer upload_timer;

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

ENTITY_ID fw_upload_id()
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH "/rfu-fw-upload", &id) != OK) {
        log_unexpected("DM_EntityFind(ENTITY_RFU_FW_UPLOAD_PATH, &fw_upload_id)", __LINE__);
        return 0;
    }
    return id;
}

RFU_FW_UPLOAD_SESSION *session_of(ENTITY_ID id) { return static_cast<RFU_FW_UPLOAD_SESSION *>(DM_GetUserData(id)); }

// Under fw_m.
int RFU_FW_UPLOAD_UpdateMonitor(ENTITY_ID id, const RFU_FW_UPLOAD_SESSION &s, int state)
{
    // Indexed by the FW_UPLD_STATE values, so the rows must keep that order.
    static const struct {
        uint32_t status;
        const char *event;
    } rows[] = {{ST_STARTING, nullptr},
                {ST_SEND_BLOCK, nullptr},
                {ST_DONE, "upload-firmware-succeeded"},
                {ST_ERROR, "upload-firmware-error"},
                {ST_TIME_OUT, "upload-firmware-failed"},
                {ST_NONE, "upload-firmware-canceled"}};
    if (state < 0 || state > FW_UPLD_STATE_CANCEL)
        return OK;
    // An empty payload has been sent whole.
    uint32_t percent =
        state == FW_UPLD_STATE_CANCEL ? 0 : s.payload == 0 ? 100 : uint32_t(uint64_t(s.acknowledged) * 100 / s.payload);
    // The percentage is multiplied out in 64 bits because acknowledged * 100 passes 32 bits above
    // 42,949,672 bytes. Status and counter are stored before the event is raised, so whoever
    // reacts to the event finds the final values.
    if (DM_IntSetByName(id, STATUS, 0, rows[state].status, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, INTERNAL_FW_DOWNLOAD_STATUS, 0, status, DO_DEF)", __LINE__);
    if (DM_IntSetByName(id, COUNTER, 0, percent, DO_DEF) != OK)
        return log_unexpected(state == FW_UPLD_STATE_CANCEL
                                  ? "DM_IntSetByName(id, INTERNAL_FW_DOWNLOAD_COUNTER, 0, 0, DO_DEF)"
                                  : "DM_IntSetByName(id, INTERNAL_FW_DOWNLOAD_COUNTER, 0, PercentageSent, DO_DEF)",
                              __LINE__);
    if (rows[state].event != nullptr && DM_EventSetByName(id, rows[state].event, 0) != OK)
        return log_unexpected("DM_EventSetByName(id, event, 0)", __LINE__);
    return OK;
}

// Under fw_m: the image closed, the timer given back.
void close_session(RFU_FW_UPLOAD_SESSION &s)
{
    if (s.image != nullptr)
        std::fclose(s.image);
    s.image = nullptr;
    // Only an active session holds the timer. That makes closing an idle session harmless, which
    // the cancel command relies on.
    if (s.active)
        RFU_upload_timer_release(RFU_UPLOAD_FW);
    s.active = false;
    // Reports must come before closing: with the payload at 0, UpdateMonitor would show 100
    // percent for an upload that failed halfway.
    s.payload = 0;
}

// The next block: at most 46 bytes, the two bytes the line escapes counting twice, of even
// length unless the image ends in it.
void read_block(RFU_FW_UPLOAD_SESSION &s)
{
    s.block_len = 0;
    int budget = BLOCK;
    // A spent budget ends the block only at an even length. After 23 bytes of 0xC0 the budget of
    // 46 is used up, but a 24th byte is still read. The buffer cannot overflow: an odd length is
    // at most 45 here, so the extra byte is at most the 46th.
    while (!(budget <= 0 && s.block_len % 2 == 0)) {
        int c = std::fgetc(s.image);
        // The end is noticed only by reading past it. An image of 92 plain bytes goes out as
        // blocks of 46, 46 and 0, and the empty one carries the end mark.
        if (c == EOF) {
            s.end_of_file = true;
            return;
        }
        s.block[s.block_len++] = uint8_t(c);
        budget -= c == 0xC0 || c == 0xDB ? 2 : 1;
    }
}

// Builds the frame from the session without changing it or touching the timer, so calling it again
// repeats the same frame; the callers start the reply timer.
int send(ENTITY_ID id, int phase, const RFU_FW_UPLOAD_SESSION &s)
{
    ENTITY_ID rfu = RFU_GetEntityId();
    switch (phase) {
    case FW_UPLD_STATE_START:
        return RFU_COMM_send_upload_FPGA_frame_to_RFU(rfu, RFU_COMM_FPGA_UPLOAD_START, 0, nullptr, 0);
    case FW_UPLD_STATE_DATA:
        return RFU_COMM_send_upload_FPGA_frame_to_RFU(rfu, RFU_COMM_FPGA_UPLOAD_DATA, s.packet, s.block, s.block_len);
    // With 70,000 bytes sent, 0x00011170 goes out as 0x11700001.
    default: {
        // The total goes with its halves exchanged: the low half first.
        uint32_t total = s.acknowledged << 16 | s.acknowledged >> 16;
        DM_LogMsg(id, DEBUG_MASK, "End of firmware upload, total sent %d bytes\r\n", int(s.acknowledged));
        return RFU_COMM_send_upload_FPGA_frame_to_RFU(rfu, RFU_COMM_FPGA_UPLOAD_END, total, nullptr, 0);
    }
    }
}

// Under fw_m.
int RFU_FW_UPLOAD_rcv_ACK(ENTITY_ID id, RFU_FW_UPLOAD_SESSION &s)
{
    // Reported before the block just confirmed is added, so the counter runs one block behind: for
    // 92 plain bytes the ACKs of the three blocks show 0, 50 and 100.
    if (RFU_FW_UPLOAD_UpdateMonitor(id, s, FW_UPLD_STATE_DATA) != OK)
        return log_unexpected("RFU_FW_UPLOAD_UpdateMonitor(id, FW_UPLD_STATE_DATA)", __LINE__);
    DM_LogMsg(id, DEBUG_MASK, "Firmware upload ACK recieved, state is %d\r\n", s.phase);
    // The retransmission limit applies to each frame, not to the whole upload, because every ACK
    // starts the count afresh.
    s.retransmissions = 0;
    s.timed_out = false;
    const char *failure = "Sending upload DATA frame after ACK to RFU failed\r\n";
    int rc = OK;
    switch (s.phase) {
    case FW_UPLD_STATE_START:
        s.phase = FW_UPLD_STATE_DATA;
        read_block(s);
        rc = send(id, FW_UPLD_STATE_DATA, s);
        DM_LogMsg(id, DEBUG_MASK, "Data sent after first ACK, packet=%d\r\n", int(s.packet));
        break;
    case FW_UPLD_STATE_DATA:
        s.packet = uint16_t(s.packet + 1);
        s.acknowledged += uint32_t(s.block_len);
        // Set when the block just confirmed was read, so that block was the last one.
        if (s.end_of_file) {
            // The timer of the last block keeps running and bounds the wait for END's reply.
            s.phase = FW_UPLD_STATE_END;
            failure = "Sending upload END frame after ACK to RFU failed\r\n";
            // If END cannot be sent, the timer is started again, so its expiry leads to another
            // attempt through the refusal path.
            if (send(id, FW_UPLD_STATE_END, s) != OK) {
                log_err("%s", failure);
                timer_start(&upload_timer, REPLY_WAIT_MS);
                return ERROR;
            }
            return OK;
        }
        read_block(s);
        rc = send(id, FW_UPLD_STATE_DATA, s);
        DM_LogMsg(id, DEBUG_MASK, "Data sent after ACK, pkt=%d\r\n", int(s.packet));
        break;
    // The ACK of END finishes the upload: success is reported first, then the session is closed.
    default:
        if (RFU_FW_UPLOAD_UpdateMonitor(id, s, FW_UPLD_STATE_END) != OK)
            return log_unexpected("RFU_FW_UPLOAD_UpdateMonitor(id, FW_UPLD_STATE_END)", __LINE__);
        close_session(s);
        return OK;
    }
    // Started even if the send failed. ERROR does not end the session here; the timer's refusal
    // sends the frame again.
    timer_start(&upload_timer, REPLY_WAIT_MS);
    if (rc != OK) {
        log_err("%s", failure);
        return ERROR;
    }
    return OK;
}

// Under fw_m: a refusal, or the reply timer as one.
int RFU_FW_UPLOAD_rcv_NACK(ENTITY_ID id, RFU_FW_UPLOAD_SESSION &s)
{
    s.retransmissions++;
    DM_LogMsg(id, DEBUG_MASK,
              s.timed_out ? "Firmware upload timeout, retransmition number %d\n"
                          : "Firmware upload - recieved Nack, retransmition number %d\n",
              s.retransmissions);
    // Refusals 1 to 4 resend the frame, and the fifth in a row ends the upload.
    if (s.retransmissions > MAX_RETRANSMISSIONS) {
        int state = s.timed_out ? FW_UPLD_STATE_TIMEOUT : FW_UPLD_STATE_ERROR;
        if (RFU_FW_UPLOAD_UpdateMonitor(id, s, state) != OK)
            return log_unexpected(s.timed_out ? "RFU_FW_UPLOAD_UpdateMonitor(id, FW_UPLD_STATE_TIMEOUT)"
                                              : "RFU_FW_UPLOAD_UpdateMonitor(id, FW_UPLD_STATE_ERROR)",
                                  __LINE__);
        // The reply has been dealt with, so giving up returns OK; the failure shows in the status
        // and the event.
        close_session(s);
        return OK;
    }
    static const char *const notes[] = {"After NACK sending start to RFU again\r\n", "Data sent after NACK, packet=%d\r\n",
                                        nullptr};
    static const char *const failures[] = {"Sending upload START frame after NACK to RFU failed\r\n",
                                           "Sending upload DATA frame after NACK to RFU failed\r\n",
                                           "Sending upload END frame after NACK to RFU failed\r\n"};
    // Repeats the frame of the current phase with the stored packet number and block, so the unit
    // sees the same data under the same number.
    int rc = send(id, s.phase, s);
    if (notes[s.phase] != nullptr)
        DM_LogMsg(id, DEBUG_MASK, notes[s.phase], int(s.packet));
    timer_start(&upload_timer, REPLY_WAIT_MS);
    if (rc != OK) {
        log_err("%s", failures[s.phase]);
        return ERROR;
    }
    return OK;
}

// One reply of the unit (or the timer's stand-in refusal), under fw_m.
int receive_locked(ENTITY_ID id, RFU_FW_UPLOAD_SESSION *s, uint16_t type)
{
    if (s == nullptr)
        return ERROR;
    // A reply can arrive after a cancel or after the last retransmission; it must not touch a
    // closed session, whose image is null.
    if (!s->active) {
        DM_LogMsg(id, DEBUG_MASK, "RFU sent %d, while there is no active upload session\r\n", int(type));
        return ERROR;
    }
    if (type == RFU_COMM_FPGA_UPLOAD_ACK) {
        if (RFU_FW_UPLOAD_rcv_ACK(id, *s) != OK)
            return log_unexpected("RFU_FW_UPLOAD_rcv_ACK(fw_upload_id)", __LINE__);
        return OK;
    }
    if (type == RFU_COMM_FPGA_UPLOAD_NACK) {
        if (RFU_FW_UPLOAD_rcv_NACK(id, *s) != OK)
            return log_unexpected("RFU_FW_UPLOAD_rcv_NACK(fw_upload_id)", __LINE__);
        return OK;
    }
    // A reply of any other type changes nothing: the session stays open and its timer keeps
    // running.
    log_err("Error: RFU_FW_UPLOAD_Receive_Frame() - not legal message from RFU\n");
    return ERROR;
}

void RFU_FW_UPLOAD_Next_frame_timer(DM_Timer *, void *arg)
{
    // The argument carries the entity's id, not the session, which is looked up again under fw_m.
    ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    std::lock_guard<std::mutex> g(fw_m);
    RFU_FW_UPLOAD_SESSION *s = session_of(id);
    if (s == nullptr || !s->active)
        return;  // a session that closed while the timer fired
    s->timed_out = true;
    if (receive_locked(id, s, RFU_COMM_FPGA_UPLOAD_NACK) != OK)
        DM_LogMsg(id, DEBUG_MASK, "RFU_FW_UPLOAD_Next_frame_timer - failed in sending timeout NACK\r\n");
}

// Under fw_m: the image opened behind its header, the payload size known.
int open_image(RFU_FW_UPLOAD_SESSION &s)
{
    std::string path = unit_path(IMAGE);
    // On the failures after this point the file stays open here; the caller's close_session closes
    // it.
    s.image = std::fopen(path.c_str(), "rbe");
    if (s.image == nullptr) {
        log_err("Firmware upload file %s not found\r\n", IMAGE);
        CMD_printf("Firmware upload file %s not found\n", IMAGE);
        return ERROR;
    }
    struct stat st {};
    if (fstat(fileno(s.image), &st) != 0) {
        log_err("ERROR RFU_FW_UPLOAD_internal_fw_download_action() in stat!!! file name=%s\n", IMAGE);
        return ERROR;
    }
    uint8_t head[2];
    if (std::fread(head, 1, 2, s.image) != 2) {
        log_err("Reading firmware upload file failed on first two bytes\n");
        return ERROR;
    }
    if (head[0] != 'P') {
        log_err("Reading firmware upload file failed - bad signature\n");
        return ERROR;
    }
    // A header shorter than its own two bytes, or longer than the file, is no header.
    if (head[1] < 2 || off_t(head[1]) > st.st_size) {
        log_err("Reading firmware upload file failed - bad header length %d\n", int(head[1]));
        return ERROR;
    }
    // The second byte is the length of the whole header, these two bytes included. A file of 1000
    // bytes with header length 16 has a payload of 984, read from offset 16. A header as long as
    // the file is accepted and gives a payload of 0.
    s.payload = uint32_t(st.st_size - head[1]);
    if (std::fseek(s.image, head[1], SEEK_SET) != 0) {
        log_err("Reading firmware upload file failed\n");
        return ERROR;
    }
    return OK;
}

int RFU_FW_UPLOAD_internal_fw_download_action(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Held until START is out, so a reply or an expired timer waits until the session is fully set
    // up.
    std::lock_guard<std::mutex> g(fw_m);
    RFU_FW_UPLOAD_SESSION *s = session_of(id);
    if (s == nullptr)
        return ERROR;
    if (s->active) {
        log_err("Session is still active\r\n");
        DM_LogMsg(id, DEBUG_MASK, "Session is still active\r\n");
        CMD_printf("Session is still active\n");
        return ERROR;
    }
    // The timer is the one the software upload would hold: one upload at a time.
    if (RFU_upload_timer_take(RFU_UPLOAD_FW, RFU_FW_UPLOAD_Next_frame_timer, reinterpret_cast<void *>(uintptr_t(id))) !=
        OK) {
        log_err("Firmware upload refused: the software upload runs\r\n");
        CMD_printf("The outdoor unit's software upload runs: no firmware upload now\n");
        return ERROR;
    }
    // Set only once the timer is held, and before the image is opened, so that close_session gives
    // the timer back on each later failure.
    s->active = true;
    if (open_image(*s) != OK) {
        close_session(*s);
        return ERROR;
    }
    // The record is reused from one upload to the next, so everything the last run left behind is
    // reset.
    s->packet = 0;
    s->acknowledged = 0;
    s->retransmissions = 0;
    s->phase = FW_UPLD_STATE_START;
    s->end_of_file = false;
    s->timed_out = false;
    // The status routes the unit's replies here, and the reply timer runs, before START
    // goes out: the reply may come at once.
    uint32_t old_status = 0, old_counter = 0;
    // Kept so that a START that cannot be sent puts back the result of the previous upload instead
    // of leaving "starting".
    DM_IntGetByName(id, STATUS, 0, &old_status, DO_DEF);
    DM_IntGetByName(id, COUNTER, 0, &old_counter, DO_DEF);
    if (RFU_FW_UPLOAD_UpdateMonitor(id, *s, FW_UPLD_STATE_START) != OK) {
        close_session(*s);
        return ERROR;
    }
    timer_start(&upload_timer, REPLY_WAIT_MS);
    if (send(id, FW_UPLD_STATE_START, *s) != OK) {
        // Closing also stops the timer started just above, so no retry follows a failed START; the
        // operator has to give the command again.
        close_session(*s);
        DM_IntSetByName(id, STATUS, 0, old_status, DO_DEF);
        DM_IntSetByName(id, COUNTER, 0, old_counter, DO_DEF);
        CMD_printf("The upload could not be started: the outdoor unit cannot be reached\n");
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_MASK, "Firmware upload start\r\n");
    return OK;
}

int RFU_FW_UPLOAD_internal_fw_download_cancel(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    std::lock_guard<std::mutex> g(fw_m);
    RFU_FW_UPLOAD_SESSION *s = session_of(id);
    if (s == nullptr)
        return ERROR;
    s->timed_out = false;
    // No check for an active session: cancelling an idle one also resets status and counter and
    // raises the canceled event. Nothing is sent to the unit, and if the report fails the session
    // stays open.
    if (RFU_FW_UPLOAD_UpdateMonitor(id, *s, FW_UPLD_STATE_CANCEL) != OK)
        return log_unexpected("RFU_FW_UPLOAD_UpdateMonitor(id, FW_UPLD_STATE_CANCEL)", __LINE__);
    close_session(*s);
    return OK;
}

int RFU_FW_UPLOAD_init(ENTITY_ID id)
{
    auto *s = new (std::nothrow) RFU_FW_UPLOAD_SESSION();
    // Once the engine has accepted the record, it belongs to the entity; before that it is deleted
    // here, which is harmless for null.
    if (s == nullptr || DM_SetUserData(id, s) != OK) {
        delete s;
        return ERROR;
    }
    return OK;
}

const char *const status_names[] = {"no-internal-download", "error", "starting", "send-block", "time-out", "done", ""};
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, 0, 0, 6, 0, 7, status_names, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_ALARM_DESC event_desc = {};

// Both are written under fw_m. A hook added here that takes fw_m would deadlock, as std::mutex
// cannot be locked twice by one thread.
const MK_PARAM params[] = {
    MK_Int(COUNTER, "RFU internal firmware download counter status", 0, RO_LVL, &counter_desc),
    MK_Int(STATUS, "RFU internal firmware download status", 0, RO_LVL, &status_desc),
};
// The names must match those in RFU_FW_UPLOAD_UpdateMonitor, which raises the events by name.
const MK_ALARM events[] = {
    MK_Event("upload-firmware-succeeded", &event_desc),
    MK_Event("upload-firmware-failed", &event_desc),
    MK_Event("upload-firmware-canceled", &event_desc),
    MK_Event("upload-firmware-error", &event_desc),
};
const MK_COMMAND commands[] = {
    {"internal-fw-download-action", "Set Internal FW Download action", OPERATOR_LVL, 0x200 | PERMIT_CMD_ON_STBY,
     RFU_FW_UPLOAD_internal_fw_download_action, nullptr},
    {"internal-fw-download-cancel", "Set Internal FW Download cancel", OPERATOR_LVL, 0x200 | PERMIT_CMD_ON_STBY,
     RFU_FW_UPLOAD_internal_fw_download_cancel, nullptr},
};

}  // namespace

int RFU_upload_timer_take(int owner, DM_TIMER_FUNC callback, void *arg)
{
    std::lock_guard<std::mutex> g(slot_m);
    // The slot is refused even to its present owner, so each successful take needs a release
    // before the next.
    if (slot_owner != 0)
        return ERROR;
    slot_owner = owner;
    // The timer is stopped before its callback and argument are replaced, so a leftover run cannot
    // start the new owner's callback.
    timer_stop(&upload_timer);
    upload_timer.callback = callback;
    upload_timer.arg = arg;
    timer_init(&upload_timer);
    return OK;
}

// Hands out the timer without checking the owner; only the upload that holds the slot may start
// it.
DM_Timer *RFU_upload_timer() { return &upload_timer; }

void RFU_upload_timer_release(int owner)
{
    std::lock_guard<std::mutex> g(slot_m);
    // A release by anyone but the holder does nothing, so one upload cannot stop the other's
    // timer.
    if (slot_owner != owner)
        return;
    timer_stop(&upload_timer);
    slot_owner = 0;
}

int RFU_FW_UPLOAD_Receive_Frame(uint16_t type)
{
    ENTITY_ID id = fw_upload_id();
    if (id == 0)
        return ERROR;
    std::lock_guard<std::mutex> g(fw_m);
    return receive_locked(id, session_of(id), type);
}

int RFU_FW_UPLOAD_create_entity()
{
    return MK_CreateType({FW_UPLOAD, "RFU FW Upload", RFU_FW_UPLOAD_init, nullptr, nullptr, nullptr},
                         {{params, {}, commands}, {{}, events, {}}});
}

// The parent must be the entity at ENTITY_RFU_PATH, because fw_upload_id looks for the instance
// directly below that path.
int RFU_FW_UPLOAD_create_instance(ENTITY_ID parent) { return DM_CreateInstance(FW_UPLOAD, parent, 0); }
