// CFM loopback and linktrace of "service-oam": the "ping" and "linktrace" commands, the
// hand-off of the ONM daemon's reports (alarms 6 and 7) to the waiting side, the linktrace
// record with its printer, the automatic linktrace thread and the commands of its list.
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/engine.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/ether.h>
#include <pthread.h>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

// Bit masks passed to DM_LogMsg to tag messages: DEBUG_LT marks the progress of linktraces,
// DEBUG_CMD the steps of the list command and the automatic thread.
constexpr uint32_t DEBUG_LT = 0x400000, DEBUG_CMD = 0x20000000;
// MAX_NAME leaves one byte of a 21-byte name field for the terminator. BATCH is both the length of
// the reply array and the count asked for in one fetch, so the two must change together.
constexpr int MAX_NAME = 20, MAX_LEVEL = 7, MAX_VLAN = 4090, MAX_MEP_ID = 8191, BATCH = 10;
// PING_REPORT and LINKTRACE_REPORT are the bytes copied out of an alarm record. PING_RESULT is the
// stored summary: percentage, messages, received count and a 6-byte MAC address, so 3 + 6 = 9.
// LTM_TTL is the value a reply's TTL is subtracted from to get its hop number.
constexpr int PING_REPORT = 92, LINKTRACE_REPORT = 96, PING_RESULT = 9, LTM_TTL = 64;
constexpr uint32_t LTM_DEFAULT_PRIORITY = 7;
const char *const SOAM_PATH = "/interfaces/ethernet/bridge/service-oam/";
const char *const TARGET_WORDS[] = {"mac-address", "mep-id"};
const char *const PING_TARGET_HELP[] = {"Ping according to a remote MAC address", "Ping according to a remote MEP id"};
const char *const LT_TARGET_HELP[] = {"Traceroute according to a remote MAC address",
                                      "Ping according to a remote MEP id"};
const char *const MD_KINDS[] = {"md-name", "md-level"};
const char *const MD_KIND_HELP[] = {"Maintenance domain (MD) name", "Maintenance domain (MD) level"};
const char *const AUTO_OPS[] = {"add", "remove"};
const char *const AUTO_OPS_HELP[] = {"Add a remote MEP to the automatic linktrace list",
                                     "Remove a remote MEP from the automatic linktrace list"};
// Indexed by the stored action, not by the daemon's code: relay_index has already shifted the code
// down by one. Entry 0 is therefore "Hit", which auto_trace relies on when it tests for action 0.
const char *const RELAY_TEXT[] = {"Hit", "FDB", "MPDB", "Unknown"};
enum { DM_ERR_BAD_MAC = 2018, DM_ERR_MD_NAME_LONG = 2026, DM_ERR_OWN_MAC = 2052 };

// The line number is a parameter because __LINE__ in here would name this helper instead of the
// failing call. The logger's result is passed back, so a caller can log and return in one
// statement.
int unexpected(const char *call, int line) { return MK_LogUnexpected(SOAM_MODULE_FILE, call, line); }

// One kind's hand-off: the wrapper mutex serialises whole operations, the inner mutex
// guards the done flag and the report copy and is held from before the request is sent
// until the wait begins.
struct HandOff {
    // Lock order is wrapper first, then inner. The wrapper stays held through the wait, when the
    // condition variable gives up the inner mutex, so a second command cannot send its own request
    // and take the first one's report.
    pthread_mutex_t wrapper = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t inner = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    // Set by hand_over and cleared by wait_report, both under the inner mutex. It is the condition
    // that the wait loop tests.
    uint32_t done = 0;
    // Sized for the larger of the two reports (96 bytes against 92), so the same structure serves
    // both kinds.
    uint8_t report[LINKTRACE_REPORT] = {};
    HandOff()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // The timed wait compares its absolute deadline with this clock, so setting the system
        // time neither shortens nor stretches a wait. The deadline handed to
        // pthread_cond_timedwait has to come from the same clock.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
};

// The local static is built on the first call, and C++ makes that initialisation happen once even
// when threads race to it. Loopback and linktrace have separate objects, so one of each may be in
// progress at the same time.
HandOff &ping_state()
{
    static HandOff h;
    return h;
}

HandOff &linktrace_state()
{
    static HandOff h;
    return h;
}

// Delivers a report to the waiting side. The requester holds the inner mutex from before its send,
// so a quick reply blocks here until the wait releases it and cannot be missed. With nobody
// waiting, the report is stored and the next wait_report discards it. signal_fail must be a format
// taking a string and two ints.
void hand_over(HandOff &h, const uint8_t *report, size_t size, const char *signal_fail)
{
    int err = pthread_mutex_lock(&h.inner);
    if (err != 0) {
        log_err("%s(%d): Fail to lock mutex, err = %d\n", __FILE__, __LINE__, err);
        return;
    }
    // The whole buffer is cleared first, so that no bytes of an earlier, longer report stay behind
    // the new one. The size passed must not exceed the buffer's 96 bytes.
    std::memset(h.report, 0, sizeof h.report);
    std::memcpy(h.report, report, size);
    h.done = 1;
    if ((err = pthread_cond_signal(&h.cond)) != 0)
        log_err(signal_fail, __FILE__, __LINE__, err);
    if ((err = pthread_mutex_unlock(&h.inner)) != 0)
        log_err("%s(%d): Fail to unlock mutex, err = %d\n", __FILE__, __LINE__, err);
}

// Waits with the inner mutex held until the report came or the engine-time deadline passed:
// 0 with a report, ETIMEDOUT, or the wait's error.
int wait_report(HandOff &h, uint32_t seconds)
{
    timespec deadline;
    // The helper takes milliseconds: a timeout of 10 seconds becomes 10000. The deadline is
    // computed once, before the loop, so repeated wake-ups do not extend the total wait.
    DM_DeadlineAfter(seconds * 1000, &deadline);
    // Drops a report that arrived while nobody waited, such as a late answer to a request that had
    // timed out. The answer to the current request cannot be lost here, because the caller has
    // held the inner mutex since before sending it.
    h.done = 0;
    // A condition wait may return without a signal, so the flag decides and not the wake-up. If
    // the deadline passes just as a report is stored, done is already 1 and the report wins over
    // the timeout.
    while (h.done == 0) {
        int err = pthread_cond_timedwait(&h.cond, &h.inner, &deadline);
        if (err != 0 && h.done == 0)
            return err;
    }
    return 0;
}

// Reads one integer below the service-oam path. Besides the two reply timeouts it also serves the
// automatic linktrace interval, which is in seconds too.
int read_timeout(const char *name, uint32_t *seconds)
{
    return soam_read_int((std::string(SOAM_PATH) + name).c_str(), seconds);
}







// Maps the daemon's codes 1, 2 and 3 to 0, 1 and 2; 0 and everything from 4 up become 3,
// "Unknown". The result is therefore a valid index into RELAY_TEXT.
uint8_t relay_index(uint8_t action) { return action >= 1 && action <= 3 ? uint8_t(action - 1) : 3; }

// The MD of MD-KIND MD at argv[k], argv[k + 1]: its level, and its name when given by name;
// -1 refused (printed or DM error).
int md_of(char **argv, int k, uint32_t *level, const char **name)
{
    const int kind = GLOBAL_get_option(argv[k], MD_KINDS, 2);
    if (kind < 0)
        return soam_missing();
    // With a level the name is set to null, which is how later code tells the two forms apart. The
    // range starts at 1, so level 0 is refused here before the lookup.
    if (kind == 1) {
        long l = 0;
        if (!soam_ranged(argv[k + 1], 1, MAX_LEVEL, "Domain level", &l))
            return ERROR;
        *level = uint32_t(l);
        *name = nullptr;
        return SERVICE_OAM_find_md(nullptr, level);
    }
    // The length is checked before the lookup, so an accepted name fits a name field together with
    // its terminator. The name handed back points into argv and is valid only as long as argv is.
    if (std::strlen(argv[k + 1]) > size_t(MAX_NAME))
        return soam_fail(DM_ERR_MD_NAME_LONG);
    if (SERVICE_OAM_find_md(argv[k + 1], level) != OK)
        return ERROR;
    *name = argv[k + 1];
    return OK;
}

void md_help(char **argv, int k)
{
    // The caller has already checked that argv[k] is one of the MD kinds, so whatever is not
    // "md-level" is treated as the name form.
    if (std::strcmp(argv[k], "md-level") == 0)
        CMD_printf("Domain level[%d-%d]\n", 1, MAX_LEVEL);
    else
        CMD_printf("Domain name\n");
}

}  // namespace

// ----- the record

void linktrace_elem_encode(const linktrace_elem &r, uint8_t *out)
{
    // Clearing the buffer first gives bytes that no field covers a fixed value, so equal records
    // encode to equal bytes. That matters because auto_trace rebuilds the old image of a list
    // entry through this function. Any change of an offset must be repeated in
    // linktrace_elem_decode.
    std::memset(out, 0, LINKTRACE_ELEM_SIZE);
    // Words 0, 4 and 8 (level, VLAN, remote MEP id) are the same three that key_of writes to look
    // up a list entry, so both must keep these offsets.
    be_put32(out + 0, uint32_t(r.md_level));
    be_put32(out + 4, r.vlan_id);
    be_put32(out + 8, r.rmep_id);
    be_put32(out + 12, r.priority);
    be_put32(out + 16, r.mep_id);
    // The names are fixed 21-byte fields packed without padding: 20 + 21 = 41 and 41 + 21 = 62,
    // where the source MAC address begins. The hop count at 74 is consequently not aligned, hence
    // the byte-wise put.
    std::memcpy(out + 20, r.md_name, SOAM_NAME_SIZE);
    std::memcpy(out + 41, r.ma_name, SOAM_NAME_SIZE);
    std::memcpy(out + 62, r.src_mac, 6);
    std::memcpy(out + 68, r.dst_mac, 6);
    be_put32(out + 74, r.hops);
    // A slot takes 8 bytes: hop, action and MAC address. Hop 1 (k = 0) lies at 78 and hop 50 (k =
    // 49) at 78 + 392 = 470, ending at 478 where the time text starts.
    for (int k = 0; k < LINKTRACE_SLOTS; ++k) {
        uint8_t *s = out + 78 + 8 * k;
        s[0] = r.slots[k].hop;
        s[1] = r.slots[k].action;
        std::memcpy(s + 2, r.slots[k].mac, 6);
    }
    std::memcpy(out + 478, r.time, sizeof r.time);
}

void linktrace_elem_decode(const uint8_t *in, linktrace_elem *r)
{
    // Reads the layout written by linktrace_elem_encode and then repairs what the printers depend
    // on: terminated texts and a bounded hop count.
    std::memset(r, 0, sizeof *r);
    r->md_level = int32_t(be_get32(in + 0));
    r->vlan_id = be_get32(in + 4);
    r->rmep_id = be_get32(in + 8);
    r->priority = be_get32(in + 12);
    r->mep_id = be_get32(in + 16);
    std::memcpy(r->md_name, in + 20, SOAM_NAME_SIZE);
    std::memcpy(r->ma_name, in + 41, SOAM_NAME_SIZE);
    std::memcpy(r->src_mac, in + 62, 6);
    std::memcpy(r->dst_mac, in + 68, 6);
    r->hops = be_get32(in + 74);
    for (int k = 0; k < LINKTRACE_SLOTS; ++k) {
        const uint8_t *s = in + 78 + 8 * k;
        r->slots[k].hop = s[0];
        r->slots[k].action = s[1];
        std::memcpy(r->slots[k].mac, s + 2, 6);
    }
    std::memcpy(r->time, in + 478, sizeof r->time);
    // The three texts are printed as C strings, so the last byte of each is forced to zero
    // whatever the stored bytes hold.
    r->md_name[SOAM_NAME_SIZE - 1] = r->ma_name[SOAM_NAME_SIZE - 1] = r->time[sizeof r->time - 1] = '\0';
    // Readers index slots[hop - 1] up to hops, and the list printer does so with no bound of its
    // own. A stored count of 60 is cut to 50 here.
    if (r->hops > uint32_t(LINKTRACE_SLOTS))
        r->hops = LINKTRACE_SLOTS;
}

// Prints one result in two tables, the summary and then the replies by hop. It also changes the
// record: hops without a reply are filled in as "Unknown". SERVICE_OAM_linktrace prints before it
// encodes, so the stored result contains those filled-in slots.
int SERVICE_OAM_print_linktrace_record(linktrace_elem *r)
{
    // A trace to a MAC address leaves rmep_id at 0, since valid ids start at 1. The leading RMEP
    // ID column is then dropped from the widths, heading and underline alike, leaving 10 columns
    // of 11; the three must stay in step.
    const bool by_mep = r->rmep_id != 0;
    std::vector<int> widths = {5, 5, 20, 7, 20, 5, 18, 18, 5, 9, 25};
    if (!by_mep)
        widths.erase(widths.begin());
    std::string head = "MEP ID|Domain name|Domain level|Association name|VLAN ID|Source MAC address|Destination "
                       "MAC address|Hops|Priority|Time";
    std::string under = "____|____________________|______|____________________|____|__________________|"
                         "__________________|____|________|________________________";
    if (by_mep) {
        head = "RMEP ID|" + head;
        under = "____|" + under;
    }
    soam_print_row(widths, head);
    soam_print_row(widths, under);
    // mep_id is 0 until a reply has been recorded. A listed remote MEP that was never traced
    // successfully gets its id followed by ten NA cells to fill the 11 columns.
    if (by_mep && r->mep_id == 0) {
        soam_print_row(widths, std::to_string(r->rmep_id) + "|NA|NA|NA|NA|NA|NA|NA|NA|NA|NA");
    } else {
        std::string row = by_mep ? std::to_string(r->rmep_id) + "|" : "";
        // A priority of 8 lies outside the 0..7 that the commands accept and is shown as a blank
        // cell.
        row += std::to_string(r->mep_id) + "|" + r->md_name + "|" + std::to_string(r->md_level) + "|" + r->ma_name +
               "|" + std::to_string(r->vlan_id) + "|" + soam_mac_text(r->src_mac) + "|" + soam_mac_text(r->dst_mac) + "|" +
               std::to_string(r->hops) + "|" + (r->priority == 8 ? " " : std::to_string(r->priority)) + "|" + r->time;
        soam_print_row(widths, row);
    }
    CMD_printf("\n");
    if (r->mep_id == 0)
        return OK;
    const std::vector<int> reply = {6, 18, 7};
    soam_print_row(reply, "Reply TTL|MAC address|Relay action");
    soam_print_row(reply, "_____|__________________|______");
    // The second condition bounds the slot index for records that did not pass through
    // linktrace_elem_decode, which is where the hop count is otherwise cut.
    for (uint32_t hop = 1; hop <= r->hops && hop <= uint32_t(LINKTRACE_SLOTS); ++hop) {
        auto &s = r->slots[hop - 1];
        // An empty slot has hop 0. For example, with replies from hops 1 and 3, hop 2 is printed
        // as "2", a blank address and "Unknown", and the slot is rewritten to hop 2, action 3.
        if (s.hop == 0) {
            s.hop = uint8_t(hop);
            s.action = 3;
            soam_print_row(reply, std::to_string(hop) + "| |" + RELAY_TEXT[3]);
        } else {
            // The mask keeps the index within the four texts even if a stored record holds a
            // larger action byte.
            soam_print_row(reply, std::to_string(s.hop) + "|" + soam_mac_text(s.mac) + "|" + RELAY_TEXT[s.action & 3]);
        }
    }
    return OK;
}

// ----- the hand-off

void SERVICE_OAM_ping_reply_handler(int, int, api_msg_alarm *record)
{
    // Copies the first 92 bytes of the loopback part of the alarm into the hand-off. The call
    // blocks while a requester holds the inner mutex outside its wait.
    hand_over(ping_state(), record->cfm_ping, PING_REPORT, "%s(%d): cond signal fail, err = %d\n");
}

// Counterpart of the loopback handler for linktrace, with its own hand-off object, so a linktrace
// report does not wake a waiting ping.
void SERVICE_OAM_linktrace_reply_handler(int, int, api_msg_alarm *record)
{
    hand_over(linktrace_state(), record->cfm_linktrace, LINKTRACE_REPORT,
              "%s(%d): linktrace cond signal fail, err = %d\n");
}

// The caller must hold the inner mutex of the loopback hand-off. A timeout and a wait error both
// end in OK, so the caller has to look at done and the report to learn whether a reply came.
int SERVICE_OAM_wait_ping_reply()
{
    uint32_t timeout = 10;
    if (read_timeout("ping-timeout", &timeout) != OK) {
        unexpected("DM_IntGet(PING_TIMEOUT, &timeout)", __LINE__);
        // The default is set again because the failed read may have touched the variable.
        timeout = 10;
    }
    int err = wait_report(ping_state(), timeout);
    if (err != 0 && err != ETIMEDOUT)
        log_err("%s(%d): cond time fail, err = %d\n", __FILE__, __LINE__, err);
    return OK;
}

// Requires the linktrace inner mutex held and a record zeroed except for its level, VLAN and
// remote MEP id. OK with *no_reply still 1 means a timeout or a report without a MEP id; the
// record is then unchanged. ERROR means the timeout setting was unreadable or the wait failed.
int SERVICE_OAM_wait_linktrace_reply(uint32_t level, int *no_reply, linktrace_elem *rec)
{
    const ENTITY_ID id = SERVICE_OAM_get_id();
    *no_reply = 1;
    uint32_t timeout = 0;
    // Unlike the loopback wait there is no fallback value: without a readable timeout the function
    // gives up before waiting.
    if (read_timeout("linktrace-timeout", &timeout) != OK)
        return unexpected("DM_IntGet(LINKTRACE_TIMEOUT, &timeout)", __LINE__);
    HandOff &h = linktrace_state();
    int err = wait_report(h, timeout);
    if (err == ETIMEDOUT) {
        DM_LogMsg(id, DEBUG_LT, "%s: Linktrace: timeout (%d) expired (ID:%d,level:%d,VLAN:%d) was updated\n",
                  SERVICE_OAM, int(timeout), int(rec->rmep_id), int(level), int(rec->vlan_id));
        return OK;
    }
    if (err != 0) {
        log_err("%s(%d): linktrace cond time fail, err = %d\n", __FILE__, __LINE__, err);
        return ERROR;
    }
    const uint8_t *rep = h.report;
    const uint32_t local = be_get32(rep + 0);
    // An id of 0 has to count as no reply, because a record with mep_id 0 is what the printers
    // show as NA.
    if (local == 0) {
        DM_LogMsg(id, DEBUG_LT, "%s: Linktrace: MEP ID is 0 (ID:%d,level:%d,VLAN:%d) was updated\n", SERVICE_OAM,
                  int(rec->rmep_id), int(level), int(rec->vlan_id));
        return OK;
    }
    time_t now = time(nullptr);
    char text[32] = {};
    ctime_r(&now, text);
    // ctime_r produces 24 characters followed by a newline and a terminator. Copying 24 and ending
    // the text there removes the newline, which would break the table row.
    std::memcpy(rec->time, text, 24);
    rec->time[24] = '\0';
    rec->mep_id = local;
    // The names are taken over before the reply list is fetched, since the fetch below asks by the
    // MD name and VLAN of the report rather than by those of the request.
    soam_copy_name(rec->md_name, rep + 29);
    soam_copy_name(rec->ma_name, rep + 61);
    rec->vlan_id = be_get16(rep + 94);
    // The level comes from the caller and not from the report, while the VLAN above is overwritten
    // with the reported one.
    rec->md_level = int32_t(level);
    std::memcpy(rec->src_mac, rep + 16, 6);
    std::memcpy(rec->dst_mac, rep + 22, 6);
    rec->priority = be_get32(rep + 12);
    // The slots hold hops 1..50: so do the hop counts.
    rec->hops = std::min<uint32_t>(be_get32(rep + 8), LINKTRACE_SLOTS);
    DM_LogMsg(id, DEBUG_LT, "%s: Linktrace: Hops = %d (ID:%d,level:%d,VLAN:%d) was updated\n", SERVICE_OAM,
              int(rec->hops), int(rec->rmep_id), int(level), int(rec->vlan_id));
    // State for fetching the replies in batches of 10. The first call passes first = 1, and later
    // calls continue from the last entry received. With 23 replies the batches are 10, 10 and 3,
    // and the short one ends the loop; with exactly 20, a third call returning nothing ends it.
    uint8_t cursor[SMI_CFM_CURSOR_SIZE] = {};
    smi_cfm_linktrace_reply batch[BATCH];
    uint32_t sequence = 0;
    for (int first = 1;; first = 0) {
        int n = smi_cfm_traceroute_list_get(azg, IPI_BRIDGE_NAME, rec->md_name, int(rec->vlan_id), local, BATCH, first,
                                            sequence, cursor, batch);
        // An error and an empty batch are treated alike: the replies collected so far stand, and
        // the trace still counts as answered.
        if (n <= 0)
            break;
        for (int k = 0; k < n && k < BATCH; ++k) {
            const uint8_t *e = batch[k].raw;
            // The hop is how far the TTL has dropped from 64: 63 gives hop 1, 61 gives hop 3 and
            // 14 gives hop 50. TTL 64 gives 0, and TTL 200 gives -136, masked to 120; both fall
            // outside 1..50 and are dropped instead of indexing past the slots.
            const uint32_t hop = uint32_t(LTM_TTL - e[8]) & 0xFF;
            if (hop == 0 || hop > uint32_t(LINKTRACE_SLOTS)) {
                log_err("%s: Linktrace: reply with TTL %d dropped: hop %d outside 1..%d\n", SERVICE_OAM, e[8],
                        int(hop), LINKTRACE_SLOTS);
                continue;
            }
            // The reported count is raised when a reply came from further away: a count of 2 with
            // a reply from hop 4 becomes 4, so the printers reach that slot. Hops in between that
            // did not answer keep hop 0.
            rec->hops = std::max(rec->hops, hop);
            // Slots are placed by hop number and not by arrival, so replies may come in any order.
            // When two replies carry the same hop, the later one overwrites the earlier.
            auto &slot = rec->slots[hop - 1];
            slot.hop = uint8_t(hop);
            slot.action = relay_index(e[9]);
            std::memcpy(slot.mac, e + 10, 6);
            DM_LogMsg(id, DEBUG_LT,
                      "%s: Linktrace: LTM %d: TTL = %d, MAC = %02X:%02X:%02X:%02X:%02X:%02X (ID:%d,level:%d,VLAN:%d) "
                      "was updated\n",
                      SERVICE_OAM, k, int(hop), e[10], e[11], e[12], e[13], e[14], e[15], int(rec->rmep_id),
                      int(level), int(rec->vlan_id));
        }
        // A batch that is not full was the last one, which saves a further call.
        if (n < BATCH)
            break;
        // The next fetch continues after the last entry: its bytes 4..7 give the sequence and its
        // leading bytes the cursor. With a full batch of 10 that entry has index 9.
        sequence = be_get32(batch[n - 1].raw + 4);
        std::memcpy(cursor, batch[n - 1].raw, SMI_CFM_CURSOR_SIZE);
    }
    *no_reply = 0;
    return OK;
}

namespace {

// ----- the target arguments

int parse_target(int argc, char **argv, bool with_priority, soam_target *t)
{
    t->rmep = 0;
    // first_word passes -1 for a missing or unknown target word, and it is refused here, before
    // the help scan makes use of the kind.
    if (t->kind != 0 && t->kind != 1)
        return soam_missing();
    // Help is looked for before the argument count and the values are checked, so it works on an
    // unfinished line. The leftmost help word decides: "ping mep-id ?" has help at position 2 and
    // prints the MEP id range.
    for (int k = 2; k <= 6 && k < argc; ++k) {
        if (!soam_is_help(argv[k]))
            continue;
        switch (k) {
        case 2:
            // The MAC address text contains no conversions, so the two range numbers are simply
            // ignored for that kind.
            CMD_printf(t->kind == 1 ? "Remote MEP ID[%d-%d]\n" : "MAC address [xx:xx:xx:xx:xx:xx]\n", 1, MAX_MEP_ID);
            return 1;
        case 3: GLOBAL_command_help(MD_KINDS, MD_KIND_HELP, 2); return 1;
        case 4:
            // Help for the MD value depends on the word before it, so that word must be a valid
            // kind first.
            if (GLOBAL_get_option(argv[3], MD_KINDS, 2) < 0)
                return soam_missing();
            md_help(argv, 3);
            return 1;
        case 5: CMD_printf("VLAN ID[%d-%d]\n", 1, MAX_VLAN); return 1;
        default:
            // Without a priority argument, position 6 has no help text of its own. The scan goes
            // on, and a help word ending the line reaches the plain "<cr>" below.
            if (!with_priority)
                continue;
            CMD_printf("VLAN Pbit priority[%d-%d]\n", 0, 7);
            // "<cr>" is offered only for a MEP id target, where the priority may be left out; a
            // MAC target needs it.
            if (t->kind == 1)
                CMD_printf("%s\n", "<cr>");
            return 1;
        }
    }
    if (argc > 1 && soam_is_help(argv[argc - 1])) {
        CMD_printf("<cr>\n");
        return 1;
    }
    if (argc < 6)
        return soam_missing();
    long vlan = 0, value = 0;
    // The range check comes first, so the existence check is made only with a number in 1..4090.
    if (!soam_ranged(argv[5], 1, MAX_VLAN, "VLAN ID", &vlan) || BRIDGE_check_if_vlan_exist(uint32_t(vlan)) != OK)
        return ERROR;
    t->vlan = uint32_t(vlan);
    if (t->kind == 1) {
        if (!soam_ranged(argv[2], 1, MAX_MEP_ID, "Remote MEP ID", &value))
            return ERROR;
        t->rmep = uint32_t(value);
        // An empty text counts as no priority, which leaves the structure's default of 7.
        if (with_priority && argc > 6 && argv[6][0] != '\0') {
            if (!soam_ranged(argv[6], 0, 7, "VLAN Pbit priority", &value))
                return ERROR;
            t->priority = uint32_t(value);
        }
    } else {
        if (argc < 7)
            return soam_missing();
        ether_addr mac{};
        // The reentrant form writes into a local instead of the C library's shared buffer, as more
        // than one thread may be parsing addresses.
        if (ether_aton_r(argv[2], &mac) == nullptr)
            return soam_fail(DM_ERR_BAD_MAC);
        std::memcpy(t->mac, mac.ether_addr_octet, 6);
        if (with_priority) {
            if (argv[6][0] == '\0' || !soam_number_in(argv[6], 0, 7, &value)) {
                CMD_printf("Wrong VLAN Pbit priority[%d-%d]\n", 0, 7);
                return ERROR;
            }
            t->priority = uint32_t(value);
        }
    }
    // When the MD was given by name, t->md points into argv, so the target must not outlive the
    // command's arguments.
    if (md_of(argv, 3, &t->level, &t->md) != OK)
        return ERROR;
    // The MD is passed either as a name with level -1 or as a null name with its level. A MAC
    // address has no such check, since the address need not belong to a known remote MEP.
    if (t->kind == 1 && SERVICE_OAM_check_if_rmep_exist(t->rmep, t->md, t->md ? -1 : int(t->level), t->vlan) != OK)
        return ERROR;
    return 0;
}

}  // namespace

int SERVICE_OAM_parse_target_args(int argc, char **argv, bool with_priority, soam_target *t)
{
    return parse_target(argc, argv, with_priority, t);
}

namespace {

// Compares parsed bytes, so the case of the hex digits does not matter. Text that is not a MAC
// address, including an empty one, never matches.
bool same_mac(const char *text, const uint8_t *mac)
{
    ether_addr a{};
    return ether_aton_r(text, &a) != nullptr && std::memcmp(a.ether_addr_octet, mac, 6) == 0;
}

// True when the MAC address is one of the unit's own: the management interface's, a port's
// or a shown LAG's. Unreadable addresses are skipped.
bool own_mac(const uint8_t *mac)
{
    SoamPrivileged p;
    // One byte more than the 18 requested, and zeroed, so the text is terminated whatever the read
    // delivers; a MAC address in colon form takes 17 characters.
    char text[19] = {};
    if (DM_BufferGet("/management/networking/ip-address/hw-address", 18, text, DO_DEF) != OK)
        unexpected("DM_BufferGet(HW_ADDRESS, 18, hw_address)", __LINE__);
    else if (same_mac(text, mac))
        return true;
    // Shared by ports and LAGs. An entity id of 0 or an unreadable address counts as no match, so
    // the search moves on to the next candidate.
    auto check = [&](ENTITY_ID id) {
        char t[19] = {};
        if (id == 0 || DM_BufferGetByName(id, "mac-address", 0, 18, t, DO_DEF) != OK)
            return false;
        return same_mac(t, mac);
    };
    for (int port = bridge_first_port(); port <= 8; ++port)
        if (check(BRIDGE_get_port_id(port)))
            return true;
    for (uint32_t lag = 1; lag <= 3; ++lag) {
        ENTITY_ID id = LAG_get_entity_id(lag);
        if (id != 0 && DM_IsBranchEmpty(id) == 0 && check(id))
            return true;
    }
    return false;
}

// ----- "ping" and "linktrace"

int first_word(int argc, char **argv, const char *const *help_texts, soam_target *t)
{
    if (argc > 1 && soam_is_help(argv[1])) {
        GLOBAL_command_help(TARGET_WORDS, help_texts, 2);
        return 1;
    }
    // A missing word becomes kind -1, which the parser refuses. The result has the parser's
    // meaning: 0 to go on, 1 when help was printed, -1 when refused.
    t->kind = argc > 1 ? GLOBAL_get_option(argv[1], TARGET_WORDS, 2) : -1;
    return SERVICE_OAM_parse_target_args(argc, argv, true, t);
}

// Sends a loopback, waits for its report and stores a 9-byte summary. The request goes out with
// the inner mutex held, and the wait releases it so that the handler can deliver. When no reply
// comes, or the address is the unit's own, the summary is stored as zeros and replaces the
// previous result.
int SERVICE_OAM_ping(uint32_t id, int argc, char **argv)
{
    soam_target t;
    int rc = first_word(argc, argv, PING_TARGET_HELP, &t);
    if (rc != 0)
        return rc > 0 ? OK : ERROR;
    HandOff &h = ping_state();
    int err = pthread_mutex_lock(&h.wrapper);
    if (err != 0) {
        log_err("%s(%d): wrapper mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
        return ERROR;
    }
    uint8_t result[PING_RESULT] = {};
    int status = OK;
    if ((err = pthread_mutex_lock(&h.inner)) != 0) {
        log_err("%s(%d): mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
        pthread_mutex_unlock(&h.wrapper);
        return ERROR;
    }
    // Removes the report of an earlier ping, so that after a timeout the counters read as 0.
    std::memset(h.report, 0, sizeof h.report);
    // One of the unit's own addresses is refused before anything is sent. The result buffer stays
    // zero, and the function still runs on to release both mutexes.
    if (t.kind == 0 && own_mac(t.mac)) {
        DM_ErrnoSet(DM_ERR_OWN_MAC);
        status = ERROR;
    } else {
        smi_cfm_ping_result now{};
        // An MD given by name is passed as that name, with a filler in the level argument: 255 for
        // the MEP id call and -1 for the MAC call. Otherwise the name is null and the level
        // counts.
        int sent = t.kind == 1 ? smi_cfm_send_ping(azg, IPI_BRIDGE_NAME, t.rmep, t.md, t.md ? 255 : int(t.level),
                                                   int(t.vlan), int(t.priority), &now)
                               : smi_cfm_send_mac_ping(azg, IPI_BRIDGE_NAME, t.md, t.md ? -1 : int(t.level),
                                                       int(t.vlan), t.mac, 0, int(t.priority), &now);
        bool replied = false;
        if (sent == 0) {
            SERVICE_OAM_wait_ping_reply();
            const uint8_t received = h.report[0], messages = h.report[1];
            // A report of no messages sent counts as no reply.
            if (h.done && received != 0 && messages != 0) {
                replied = true;
                // The bytes are promoted to int, so the product cannot overflow: 3 of 5 gives 300
                // / 5 = 60. More replies than messages would exceed 100, for example 6 of 5 gives
                // 120, and is capped.
                result[0] = uint8_t(std::min(received * 100 / messages, 100));
                result[1] = messages;
                result[2] = received;
                std::memcpy(result + 3, h.report + 76, 6);
                CMD_printf("Ping success rate %d[%%] (%d/%d)\n", result[0], received, messages);
            }
        }
        if (!replied)
            CMD_printf("No reply received for the ping\n");
    }
    if ((err = pthread_mutex_unlock(&h.inner)) != 0)
        log_err("%s(%d): mutex unlock fail, err = %d\n", __FILE__, __LINE__, err);
    {
        // The inner mutex is already released, so a report handler is not held up by the database
        // write. The wrapper is still held, so results are stored in the order of the pings.
        SoamPrivileged p;
        if (DM_BufferSetByName(id, "ping-result", 0, PING_RESULT, result, DO_DEF) != OK)
            unexpected("DM_BufferSetByName(id, PING_RESULT, 0, sizeof(result), result, DO_DEF)", __LINE__);
    }
    if ((err = pthread_mutex_unlock(&h.wrapper)) != 0)
        log_err("%s(%d): wrapper mutex unlock fail, err = %d\n", __FILE__, __LINE__, err);
    return status;
}

// Same lock scheme as the ping command, on the linktrace hand-off. The result is encoded and
// stored while both mutexes are held, and it is stored even when no reply came; then only the
// level, VLAN and remote MEP id are filled in.
int SERVICE_OAM_linktrace(uint32_t id, int argc, char **argv)
{
    soam_target t;
    int rc = first_word(argc, argv, LT_TARGET_HELP, &t);
    if (rc != 0)
        return rc > 0 ? OK : ERROR;
    HandOff &h = linktrace_state();
    int err = pthread_mutex_lock(&h.wrapper);
    if (err != 0) {
        log_err("%s(%d): linktrace wrapper mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
        return ERROR;
    }
    // One second passes with the wrapper held but the inner mutex free. A late report of the
    // previous linktrace can be delivered in that time, and wait_report then discards it.
    DM_Delay(1000);
    if ((err = pthread_mutex_lock(&h.inner)) != 0) {
        log_err("%s(%d): linktrace mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
        pthread_mutex_unlock(&h.wrapper);
        return ERROR;
    }
    int status = OK;
    smi_cfm_linktrace_result now{};
    // With an MD name the level argument is a fixed 1; the real level is looked up after the send,
    // because the record and the log messages need it.
    const int level_arg = t.md ? 1 : int(t.level);
    int sent = t.kind == 1 ? smi_cfm_traceroute_by_mepid(azg, IPI_BRIDGE_NAME, t.rmep, t.md, level_arg, int(t.vlan),
                                                         int(t.priority), &now)
                           : smi_cfm_send_traceroute(azg, IPI_BRIDGE_NAME, t.mac, t.md, level_arg, int(t.vlan),
                                                     int(t.priority), &now);
    // The lookup runs with the inner mutex still held, so a reply arriving meanwhile waits in the
    // handler. If the lookup fails, the trace counts as failed although the request has gone out.
    if (sent == 0 && t.md != nullptr && SERVICE_OAM_get_md_level_from_md_name(t.md, &t.level) != OK)
        sent = -1;
    if (sent != 0) {
        log_err("function returned unexpected value- file:%s, line:%d\n", __FILE__, __LINE__);
        if (sent == -1)
            status = ERROR;
    } else {
        linktrace_elem rec{};
        rec.md_level = int32_t(t.level);
        rec.vlan_id = t.vlan;
        // This stays 0 for a MAC target, which makes the printer leave out the RMEP ID column.
        rec.rmep_id = t.rmep;
        int no_reply = 1;
        if (SERVICE_OAM_wait_linktrace_reply(t.level, &no_reply, &rec) == OK) {
            if (no_reply)
                CMD_printf("No reply received for the linktrace message (timeout expired)\n");
            else
                SERVICE_OAM_print_linktrace_record(&rec);
            uint8_t bytes[LINKTRACE_ELEM_SIZE];
            linktrace_elem_encode(rec, bytes);
            SoamPrivileged p;
            if (DM_BufferSetByName(id, "linktrace-result", 0, LINKTRACE_ELEM_SIZE, bytes, DO_DEF) != OK)
                unexpected("DM_BufferSetByName(id, LINKTRACE_RESULT, 0, sizeof(elem), &elem, DO_DEF)", __LINE__);
        }
    }
    if ((err = pthread_mutex_unlock(&h.inner)) != 0) {
        log_err("%s(%d): linktrace mutex unlock fail, err = %d\n", __FILE__, __LINE__, err);
        status = ERROR;
    }
    if ((err = pthread_mutex_unlock(&h.wrapper)) != 0) {
        log_err("%s(%d): linktrace wrapper mutex unlock fail, err = %d\n", __FILE__, __LINE__, err);
        status = ERROR;
    }
    return status;
}

// ----- the automatic linktrace list

int auto_get(const uint8_t *key, uint8_t *rec)
{
    // Copies the list entry that matches the key into rec. Callers build the key with key_of.
    SoamPrivileged p;
    return DM_ListFindAndGetByName(SERVICE_OAM_get_id(), "auto-linktrace-list", key, rec);
}

void key_of(uint32_t level, uint32_t vlan, uint32_t rmep, uint8_t *key)
{
    // Writes the first three words of the encoded record and zeroes the rest. The buffer has full
    // record size, so the add command can go on to fill in the name and priority and use it as the
    // new entry.
    std::memset(key, 0, LINKTRACE_ELEM_SIZE);
    be_put32(key, level);
    be_put32(key + 4, vlan);
    be_put32(key + 8, rmep);
}

// The MD-KIND MD VLAN arguments at argv[k..k+2]; -1 refused.
int md_and_vlan(char **argv, int k, uint32_t *level, const char **md, uint32_t *vlan)
{
    long v = 0;
    if (!soam_ranged(argv[k + 2], 1, MAX_VLAN, "VLAN ID", &v) || BRIDGE_check_if_vlan_exist(uint32_t(v)) != OK)
        return ERROR;
    *vlan = uint32_t(v);
    if (md_of(argv, k, level, md) != OK)
        return ERROR;
    // For an MD given by name the level is looked up, so *level is set for both forms on success.
    // The list key needs it, as it holds a level and no name.
    if (*md != nullptr && SERVICE_OAM_get_md_level_from_md_name(*md, level) != OK)
        return unexpected("SERVICE_OAM_get_md_level_from_md_name(md_name, &md_level)", __LINE__);
    return OK;
}

// Sets or clears the automatic linktrace flag in the remote MEP's own record. The caller changes
// the linktrace list first, so this flag follows that list.
int mark_remote(uint32_t rmep, uint32_t level, uint32_t vlan, uint32_t on)
{
    const ENTITY_ID id = SERVICE_OAM_get_id();
    remote_mep_elem key{}, rec, now;
    key.mep_id = rmep;
    key.md_level = uint8_t(level);
    key.vlan_id = vlan;
    // Finding and replacing must be one step: another thread updating the same record in between
    // would have its change overwritten or make the replacement miss.
    std::lock_guard<std::recursive_mutex> lock(soam_db_mutex());
    SoamPrivileged p;
    if (DM_ListFindAndGetByName(id, "global-remote-meps-list", &key, &rec) != OK) {
        log_err("%s(): DM_ListFindAndGetByName Failed at line %d", "SERVICE_OAM_auto_lt_rmep_op", __LINE__);
        return ERROR;
    }
    // The replacement takes both the record as read and its changed copy, so the original is kept
    // untouched.
    now = rec;
    now.auto_linktrace = on;
    if (DM_ListReplaceByName(id, "global-remote-meps-list", &rec, &now) != OK) {
        log_err("%s(): DM_ListReplaceByName Failed at line %d", "SERVICE_OAM_auto_lt_rmep_op", __LINE__);
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_CMD, "%s(): RMEP's Auto-LT was updated to %s in GLOBAL_REMOTE_MEPS_LIST\n",
              "SERVICE_OAM_auto_lt_rmep_op", on ? "TRUE" : "FALSE");
    return OK;
}

// Adds, updates or removes an entry of the automatic list and then brings the remote MEP's flag in
// line. Adding an entry that already exists changes only its priority and keeps its last trace
// result.
int SERVICE_OAM_auto_lt_rmep_op(uint32_t id, int argc, char **argv)
{
    DM_LogMsg(id, DEBUG_CMD, "%s()\n", __func__);
    const bool add = argc > 1 && std::strcmp(argv[1], "add") == 0;
    // Position 6, the priority, has help only for "add". With "remove" a help word there falls
    // through to the plain "<cr>" after the loop.
    for (int k = 1; k <= (add ? 6 : 5) && k < argc; ++k) {
        if (!soam_is_help(argv[k]))
            continue;
        switch (k) {
        case 1: GLOBAL_command_help(AUTO_OPS, AUTO_OPS_HELP, 2); return OK;
        case 2: CMD_printf("Remote MEP ID[%d-%d]\n", 1, MAX_MEP_ID); return OK;
        case 3: GLOBAL_command_help(MD_KINDS, MD_KIND_HELP, 2); return OK;
        case 4:
            if (GLOBAL_get_option(argv[3], MD_KINDS, 2) < 0)
                return soam_missing();
            md_help(argv, 3);
            return OK;
        case 5: CMD_printf("VLAN ID[%d-%d]\n", 1, MAX_VLAN); return OK;
        default: CMD_printf("VLAN Pbit priority[%d-%d]\n%s\n", 0, 7, "<cr>"); return OK;
        }
    }
    if (argc > 1 && soam_is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n") < 0 ? ERROR : OK;
    if (argc < 6)
        return soam_missing();
    long rmep = 0;
    if (!soam_ranged(argv[2], 1, MAX_MEP_ID, "Remote MEP ID", &rmep))
        return ERROR;
    uint32_t level = 0, vlan = 0;
    const char *md = nullptr;
    if (md_and_vlan(argv, 3, &level, &md, &vlan) != OK)
        return ERROR;
    // The operation word is resolved only after the other arguments have passed; an unknown word
    // ends in the final else branch with nothing changed.
    const int op = GLOBAL_get_option(argv[1], AUTO_OPS, 2);
    uint8_t key[LINKTRACE_ELEM_SIZE], held[LINKTRACE_ELEM_SIZE];
    key_of(level, vlan, uint32_t(rmep), key);
    // At most 20 characters go into the zeroed 21-byte field, so the name stays terminated. With
    // the MD given by level, the field stays empty until a trace fills it.
    if (md != nullptr)
        std::memcpy(key + 20, md, std::min<size_t>(std::strlen(md), MAX_NAME));
    if (op == 1) {
        DM_LogMsg(id, DEBUG_CMD, "%s(): Removing RMEP to AUTO_LINKTRACE_LIST\n", __func__);
        if (SERVICE_OAM_check_if_rmep_exist(uint32_t(rmep), nullptr, int(level), vlan) != OK)
            return ERROR;
        SoamPrivileged p;
        if (DM_ListFindAndDeleteByName(id, "auto-linktrace-list", key) != OK) {
            CMD_printf("Failed to remove remote MEP from automatic linktrace list\n");
            return ERROR;
        }
    } else if (op == 0) {
        DM_LogMsg(id, DEBUG_CMD, "%s(): Adding RMEP to AUTO_LINKTRACE_LIST\n", __func__);
        // The priority is chosen in this order: the argument, the CCM priority of the local MEP
        // with the same level and VLAN, then the default 7. If the local MEP uses 5 and no
        // argument is given, 5 is stored.
        uint32_t priority = LTM_DEFAULT_PRIORITY;
        long value = 0;
        if (argc > 6 && argv[6][0] != '\0') {
            if (!soam_ranged(argv[6], 0, 7, "VLAN Pbit priority", &value))
                return ERROR;
            priority = uint32_t(value);
        } else {
            local_mep_elem local;
            if (find_local_mep(level, vlan, &local) == OK) {
                priority = local.ccm_priority;
                DM_LogMsg(id, DEBUG_CMD, "%s(): Priority is set per local MEP's priority = %d\n", __func__,
                          int(priority));
            } else {
                DM_LogMsg(id, DEBUG_CMD, "%s(): Priority is set per LTM_DEFAULT_PRIORITY = %d\n", __func__,
                          int(priority));
            }
        }
        // The remote MEP must be known before it is listed. The check uses the level even when a
        // name was typed, since md_and_vlan has resolved it.
        if (SERVICE_OAM_check_if_rmep_exist(uint32_t(rmep), nullptr, int(level), vlan) != OK) {
            log_err("%s(): SERVICE_OAM_check_if_rmep_exist Failed at line %d", __func__, __LINE__);
            return ERROR;
        }
        // From here the key doubles as the new entry. Its local MEP id is 0, so the entry is shown
        // as NA until the first successful trace.
        be_put32(key + 12, priority);
        SoamPrivileged p;
        if (auto_get(key, held) == OK) {
            uint8_t now[LINKTRACE_ELEM_SIZE];
            // The new image starts as a copy of the held entry, so the replies, times and names of
            // the last trace survive; just the word at offset 12 changes.
            std::memcpy(now, held, sizeof now);
            be_put32(now + 12, priority);
            if (DM_ListReplaceByName(id, "auto-linktrace-list", held, now) != OK) {
                CMD_printf("Failed to update remote MEP to automatic linktrace list\n");
                return ERROR;
            }
        } else if (DM_ListAddByName(id, "auto-linktrace-list", key) != OK) {
            CMD_printf("Failed to add remote MEP to automatic linktrace list\n");
            return ERROR;
        }
    } else {
        return soam_missing();
    }
    // Reached only after the list change succeeded, so a refused or failed operation leaves the
    // flag as it was.
    return mark_remote(uint32_t(rmep), level, vlan, op == 0 ? 1 : 0);
}

// Returns 1 when help was printed and the command should stop. Other surplus arguments are
// ignored.
int no_args(int argc, char **argv)
{
    if (argc > 1 && soam_is_help(argv[argc - 1])) {
        CMD_printf("<cr>\n");
        return 1;
    }
    return 0;
}

// Copies the whole list out before anyone works on it. The automatic thread deletes and replaces
// entries while it goes through the records, which would otherwise happen under an open cursor. An
// empty or unreadable list gives an empty vector.
std::vector<linktrace_elem> auto_records()
{
    std::vector<linktrace_elem> out;
    SoamPrivileged p;
    DM_LIST_CURSOR *cursor = nullptr;
    uint8_t rec[LINKTRACE_ELEM_SIZE];
    for (int rc = DM_ListFirstByName(SERVICE_OAM_get_id(), "auto-linktrace-list", rec, &cursor); rc == 1;
         rc = DM_ListNext(cursor, rec)) {
        out.emplace_back();
        linktrace_elem_decode(rec, &out.back());
    }
    return out;
}

int SERVICE_OAM_show_auto_linktrace_list(uint32_t, int argc, char **argv)
{
    if (no_args(argc, argv))
        return OK;
    const std::vector<int> widths = {5, 5, 20, 7, 20, 5, 18, 18, 5, 9, 25}, reply = {6, 18, 7};
    // The range-for keeps the returned vector alive for the whole loop, so the references into it
    // stay valid.
    for (linktrace_elem &r : auto_records()) {
        CMD_printf("%s\n", std::string(115, '-').c_str());
        soam_print_row(widths, "RMEP ID|MEP ID|Domain name|Domain level|Association name|VLAN ID|Source MAC "
                          "address|Destination MAC address|Hops|Priority|Time");
        soam_print_row(widths, "____|____|____________________|______|____________________|____|__________________|"
                          "__________________|____|________|________________________");
        if (r.mep_id != 0) {
            soam_print_row(widths, std::to_string(r.rmep_id) + "|" + std::to_string(r.mep_id) + "|" + r.md_name + "|" +
                                  std::to_string(r.md_level) + "|" + r.ma_name + "|" + std::to_string(r.vlan_id) +
                                  "|" + soam_mac_text(r.src_mac) + "|" + soam_mac_text(r.dst_mac) + "|" +
                                  std::to_string(r.hops) + "|" + std::to_string(r.priority) + "|" + r.time);
            CMD_printf("\n");
            soam_print_row(reply, "Reply TTL|MAC address|Relay action");
            soam_print_row(reply, "_____|__________________|______");
            // Decoding has cut hops to the number of slots, so hop - 1 stays inside the array.
            for (uint32_t hop = 1; hop <= r.hops; ++hop) {
                const auto &s = r.slots[hop - 1];
                soam_print_row(reply, std::to_string(s.hop) + "|" + soam_mac_text(s.mac) + "|" + RELAY_TEXT[s.action & 3]);
            }
            soam_print_row(reply, "_____|__________________|______");
        } else {
            soam_print_row(widths, std::to_string(r.rmep_id) + "|NA|NA|NA|NA|NA|NA|NA|NA|NA|NA");
        }
        CMD_printf("\n\n");
    }
    return OK;
}

int SERVICE_OAM_show_auto_linktrace_mep_status(uint32_t, int argc, char **argv)
{
    // There is no operation word here, so the positions are one lower than in "auto-linktrace":
    // MEP id at 1, MD at 2 and 3, VLAN at 4.
    for (int k = 1; k <= 4 && k < argc; ++k) {
        if (!soam_is_help(argv[k]))
            continue;
        switch (k) {
        case 1: CMD_printf("Remote MEP ID[%d-%d]\n", 1, MAX_MEP_ID); return OK;
        case 2: GLOBAL_command_help(MD_KINDS, MD_KIND_HELP, 2); return OK;
        case 3:
            if (GLOBAL_get_option(argv[2], MD_KINDS, 2) < 0)
                return soam_missing();
            md_help(argv, 2);
            return OK;
        default: CMD_printf("VLAN ID[%d-%d]\n", 1, MAX_VLAN); return OK;
        }
    }
    if (argc < 5)
        return soam_missing();
    long rmep = 0;
    if (!soam_ranged(argv[1], 1, MAX_MEP_ID, "Remote MEP ID", &rmep))
        return ERROR;
    uint32_t level = 0, vlan = 0;
    const char *md = nullptr;
    if (md_and_vlan(argv, 2, &level, &md, &vlan) != OK)
        return ERROR;
    uint8_t key[LINKTRACE_ELEM_SIZE], rec[LINKTRACE_ELEM_SIZE];
    key_of(level, vlan, uint32_t(rmep), key);
    // An unlisted remote MEP is reported as a message and not as a command failure.
    if (auto_get(key, rec) != OK) {
        CMD_printf("Remote MEP was not found in the automatic linktrace list\n");
        return OK;
    }
    linktrace_elem r;
    linktrace_elem_decode(rec, &r);
    // The id was checked to be at least 1, so the listed entry prints with the RMEP ID column, and
    // as NA if it has no result yet.
    return SERVICE_OAM_print_linktrace_record(&r);
}

int SERVICE_OAM_show_auto_linktrace_maid_status(uint32_t, int argc, char **argv)
{
    for (int k = 1; k <= 3 && k < argc; ++k) {
        if (!soam_is_help(argv[k]))
            continue;
        switch (k) {
        case 1: GLOBAL_command_help(MD_KINDS, MD_KIND_HELP, 2); return OK;
        case 2:
            if (GLOBAL_get_option(argv[1], MD_KINDS, 2) < 0)
                return soam_missing();
            md_help(argv, 1);
            return OK;
        default: CMD_printf("VLAN ID[%d-%d]\n", 1, MAX_VLAN); return OK;
        }
    }
    if (argc < 4)
        return soam_missing();
    uint32_t level = 0, vlan = 0;
    const char *md = nullptr;
    if (md_and_vlan(argv, 1, &level, &md, &vlan) != OK)
        return ERROR;
    // The level and VLAN select the entries, so an MD typed by name matches through its resolved
    // level. Nothing is printed when no entry matches.
    for (linktrace_elem &r : auto_records())
        if (uint32_t(r.md_level) == level && r.vlan_id == vlan)
            SERVICE_OAM_print_linktrace_record(&r);
    return OK;
}

// ----- the automatic linktrace thread

void auto_log(const char *fmt, uint32_t rmep, uint32_t level, uint32_t vlan)
{
    // The format must consume the service name as a string and then three ints, in the order
    // remote MEP id, level, VLAN.
    DM_LogMsg(SERVICE_OAM_get_id(), DEBUG_LT, fmt, SERVICE_OAM, int(rmep), int(level), int(vlan));
}

// One listed remote MEP: a loopback, then a linktrace whose record replaces the listed one
// when one of its replies is a hit.
void auto_trace(const linktrace_elem &listed)
{
    const ENTITY_ID id = SERVICE_OAM_get_id();
    const uint32_t level = uint32_t(listed.md_level), vlan = listed.vlan_id, rmep = listed.rmep_id;
    smi_cfm_rmep_info info{};
    if (smi_cfm_rmep_get(azg, IPI_BRIDGE_NAME, rmep, int(level), int(vlan), &info) != 0) {
        auto_log("%s: Automatic linktrace: Remote MEP (ID:%d,level:%d,VLAN:%d) doesn't exist.\n", rmep, level, vlan);
        // Starts at 1 so that a failed read which leaves it untouched keeps the entry. The entry
        // is deleted only when the register reads 0; otherwise the remote MEP is skipped and tried
        // again in the next pass.
        uint8_t pending = 1;
        if (HW_API_COMMON_get_bridge_write_reg(&pending) != OK)
            unexpected("HW_API_COMMON_get_bridge_write_reg(&write_needed)", __LINE__);
        if (pending == 0) {
            DM_LogMsg(id, DEBUG_LT, "%s: Automatic linktrace: Remote MEP is being removed from DB\n", SERVICE_OAM);
            uint8_t key[LINKTRACE_ELEM_SIZE];
            key_of(level, vlan, rmep, key);
            SoamPrivileged p;
            if (DM_ListFindAndDeleteByName(id, "auto-linktrace-list", key) != OK)
                unexpected("DM_ListFindAndDeleteByName(id, AUTO_LINKTRACE_LIST, &elem)", __LINE__);
        }
        return;
    }
    DM_LogMsg(id, DEBUG_CMD, "%s(): Sending message to remote MEP. ID = %d,level = %d, VLAN = %d, Priority = %d\n",
              "SERVICE_OAM_auto_lt_thread", int(rmep), int(level), int(vlan), int(listed.priority));
    // The loopback goes first, and its outcome is not looked at: the linktrace follows after a
    // timeout, a failed send or a failed lock as well. Sharing the hand-off with the command makes
    // this wait for a ping a user has started. Its wrapper is released before the linktrace one is
    // taken, so the two are not held together.
    HandOff &ping = ping_state();
    int err = pthread_mutex_lock(&ping.wrapper);
    if (err != 0) {
        log_err("%s(%d): wrapper mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
    } else {
        if ((err = pthread_mutex_lock(&ping.inner)) != 0) {
            log_err("%s(%d): mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
        } else {
            smi_cfm_ping_result now{};
            // The loopback uses a fixed priority of 7, while the linktrace below uses the one
            // stored in the entry. The MD name is null, so the level identifies the domain.
            if (smi_cfm_send_ping(azg, IPI_BRIDGE_NAME, rmep, nullptr, int(level), int(vlan), 7, &now) == 0)
                SERVICE_OAM_wait_ping_reply();
            if ((err = pthread_mutex_unlock(&ping.inner)) != 0)
                log_err("%s(%d): mutex unlock fail, err = %d\n", __FILE__, __LINE__, err);
        }
        if ((err = pthread_mutex_unlock(&ping.wrapper)) != 0)
            log_err("%s(%d): wrapper mutex unlock fail, err = %d\n", __FILE__, __LINE__, err);
    }
    HandOff &lt = linktrace_state();
    if ((err = pthread_mutex_lock(&lt.wrapper)) != 0) {
        log_err("%s(%d): wrapper mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
        return;
    }
    // The same pause as in the linktrace command, again with the inner mutex free so that an old
    // report can drain.
    DM_Delay(1000);
    if ((err = pthread_mutex_lock(&lt.inner)) != 0) {
        log_err("%s(%d): mutex lock fail, err = %d\n", __FILE__, __LINE__, err);
    } else {
        smi_cfm_linktrace_result now{};
        if (smi_cfm_traceroute_by_mepid(azg, IPI_BRIDGE_NAME, rmep, nullptr, int(level), int(vlan),
                                        int(listed.priority), &now) != 0) {
            log_pri(LOG_USER | LOG_ERR,
                    "Automatic linktrace: Fail to send message to remote MEP ID %d, MD level %d, VLAN ID %d",
                    int(rmep), int(level), int(vlan));
        } else {
            linktrace_elem fresh{};
            fresh.md_level = int32_t(level);
            fresh.vlan_id = vlan;
            fresh.rmep_id = rmep;
            int no_reply = 1;
            if (SERVICE_OAM_wait_linktrace_reply(level, &no_reply, &fresh) == OK && no_reply == 0) {
                bool hit = false;
                // Action 0 is "Hit", but an empty slot is zero as well, so the hop must be tested
                // too. With FDB replies from hops 1 and 3 and none from hop 2, slot 2 would
                // otherwise pass for a hit.
                for (uint32_t k = 1; k <= fresh.hops; ++k)
                    hit = hit || (fresh.slots[k - 1].hop != 0 && fresh.slots[k - 1].action == 0);
                // Without a hit the listed entry is left alone, so it goes on showing the last
                // trace that reached its target.
                if (!hit) {
                    auto_log("%s: Automatic linktrace: remote MEP (ID:%d,level:%d,VLAN:%d) was not updated - no hit "
                             "was found\n",
                             rmep, level, vlan);
                } else {
                    auto_log("%s: Automatic linktrace: remote MEP (ID:%d,level:%d,VLAN:%d) was updated\n", rmep, level,
                             vlan);
                    // The list's key words are the listed ones.
                    fresh.md_level = int32_t(level);
                    // The wait replaced the VLAN with the one in the report. Storing that could
                    // move the entry to another key, so that lookups by the configured VLAN would
                    // no longer find it.
                    fresh.vlan_id = vlan;
                    uint8_t old_rec[LINKTRACE_ELEM_SIZE], new_rec[LINKTRACE_ELEM_SIZE];
                    // The old image is rebuilt from the copy taken at the start of the pass, which
                    // works because encoding writes the fields back to the offsets they were read
                    // from.
                    linktrace_elem_encode(listed, old_rec);
                    linktrace_elem_encode(fresh, new_rec);
                    SoamPrivileged p;
                    if (DM_ListReplaceByName(id, "auto-linktrace-list", old_rec, new_rec) != OK)
                        log_pri(LOG_USER | LOG_ERR,
                                "Automatic linktrace: Fail to update remote MEP ID %d, MD level %d, VLAN ID %d",
                                int(rmep), int(level), int(vlan));
                }
            }
        }
        if ((err = pthread_mutex_unlock(&lt.inner)) != 0)
            log_err("%s(%d): Fail to unlock mutex, err = %d\n", __FILE__, __LINE__, err);
    }
    if ((err = pthread_mutex_unlock(&lt.wrapper)) != 0)
        log_err("%s(%d): Fail to unlock mutex, err = %d\n", __FILE__, __LINE__, err);
}

// Body of the background thread: waits until the entity is ready, then alternates between a pass
// over the list and a sleep. It has no exit, so the final return only satisfies the signature.
void *SERVICE_OAM_auto_lt_thread(void *)
{
    const ENTITY_ID id = SERVICE_OAM_get_id();
    DM_LogMsg(id, DEBUG_CMD, "%s()\n", __func__);
    while (GLOBAL_IsEntityReady(id) != 1) {
        DM_LogMsg(id, DEBUG_LT, "%s: Automatic linktrace: Entity not ready, on hold\n", SERVICE_OAM);
        DM_Delay(60000);
    }
    // The first pass starts at once, and later ones sleep first. A skipped pass also clears the
    // flag through the loop step, so a unit that skips still sleeps instead of spinning.
    for (bool first = true;; first = false) {
        if (!first) {
            uint32_t interval = 900;
            // The interval is read anew before each sleep, so a changed setting applies from the
            // next sleep on and not to the one in progress. If it cannot be read, 900 seconds are
            // used.
            if (read_timeout("auto-linktrace-interval", &interval) != OK) {
                unexpected("DM_IntGet(AUTO_LINKTRACE_INTERVAL, &interval)", __LINE__);
                interval = 900;
            }
            DM_LogMsg(id, DEBUG_LT, "%s: Automatic linktrace: going to sleep for %d sec.\n", SERVICE_OAM,
                      int(interval));
            // The delay is in milliseconds: 900 seconds become 900000.
            DM_Delay(int(interval * 1000));
        }
        uint32_t mode = 0;
        // A protection mode that cannot be read runs the pass as on an active unit.
        if (soam_read_int("/platform/mate-idu/protection-mode", &mode) != OK) {
            unexpected("DM_IntGet(PROTECTION_MODE, &mode)", __LINE__);
            mode = 0;
        }
        if (mode == 1)
            continue;
        DM_LogMsg(id, DEBUG_LT, "%s: Automatic linktrace: started\n", SERVICE_OAM);
        // The remote MEPs are traced one after another. One entry can take the one-second pause
        // plus both reply timeouts, so a long list stretches the time between passes beyond the
        // interval.
        for (const linktrace_elem &r : auto_records())
            auto_trace(r);
    }
    return nullptr;
}

// The completion callback has a fixed signature with no room for extra data, so the word list and
// its position are template arguments. The list must hold two entries. With Position 1, completion
// at argc 2 offers Words.
template <const char *const *Words, int Position>
int complete_words(uint32_t, int argc, char **, int *state, char *option)
{
    if (argc == Position + 1)
        return CMD_CompleteFromList(state, option, Words, 2);
    if (Position == 1 && argc == 4)
        return CMD_CompleteFromList(state, option, MD_KINDS, 2);
    return ERROR;
}

}  // namespace

// The array size is repeated in the header's declaration, so adding a row means changing both. The
// number in each completion argument is the argv index of the word it completes, here the first
// one after the command name.
const MK_COMMAND SERVICE_OAM_PING_COMMANDS[4] = {
    {"ping", "Ping message to a remote MEP or MIP", ALL_RW_LVL, 0x8000, SERVICE_OAM_ping,
     complete_words<TARGET_WORDS, 1>},
    {"linktrace", "Traceroute message to a remote MEP or MIP", ALL_RW_LVL, 0x8000, SERVICE_OAM_linktrace,
     complete_words<TARGET_WORDS, 1>},
    {"auto-linktrace", "Add/Remove a remote mep to the automatic linktrace list", OPERATOR_LVL, 0x8200,
     SERVICE_OAM_auto_lt_rmep_op, complete_words<AUTO_OPS, 1>},
    {"show-auto-linktrace-list", "Show the remote meps configured in the automatic linktrace list", ALL_RW_LVL,
     0x2000, SERVICE_OAM_show_auto_linktrace_list, nullptr},
};

// The MD kind is the second argument of the first command, after the MEP id, and the first
// argument of the other, hence positions 2 and 1. They must follow the argument order those
// functions parse.
const MK_COMMAND SERVICE_OAM_AUTO_STATUS_COMMANDS[2] = {
    {"show-auto-linktrace-mep-status", "Show last auto linktrace result for a remote mep", ALL_RW_LVL, 0x2000,
     SERVICE_OAM_show_auto_linktrace_mep_status, complete_words<MD_KINDS, 2>},
    {"show-auto-linktrace-maid-status", "Show last auto linktrace result for all MAID remote meps", ALL_RW_LVL,
     0x2000, SERVICE_OAM_show_auto_linktrace_maid_status, complete_words<MD_KINDS, 1>},
};

// The report handlers are registered before the thread starts, since its waits are ended early
// only by those handlers. A failed registration is logged and the start-up goes on; a failed
// thread start is returned to the caller.
int SERVICE_OAM_ping_init()
{
    if (BRIDGE_set_ipi_alarm_callback(SMI_ALARM_PING_CFM, SERVICE_OAM_ping_reply_handler) != OK)
        unexpected("BRIDGE_set_ipi_alarm_callback(SMI_ALARM_PING_CFM, SERVICE_OAM_ping_reply_handler)", __LINE__);
    if (BRIDGE_set_ipi_alarm_callback(SMI_ALARM_TRACERT_CFM, SERVICE_OAM_linktrace_reply_handler) != OK)
        unexpected("BRIDGE_set_ipi_alarm_callback(SMI_ALARM_TRACERT_CFM, SERVICE_OAM_linktrace_reply_handler)",
                   __LINE__);
    static pthread_t thread;
    static bool started = false;
    if (!started) {
        if (DM_CreateThread(&thread, 30, SERVICE_OAM_auto_lt_thread, nullptr) != OK)
            return unexpected("DM_CreateThread(&thread, NORMAL_THREAD_PRIORITY, SERVICE_OAM_auto_lt_thread)",
                              __LINE__);
        // Set only after the thread exists, so a later call tries again after a failure and does
        // not start a second thread after a success.
        started = true;
    }
    return OK;
}
