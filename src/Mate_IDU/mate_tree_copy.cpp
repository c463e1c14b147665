// The debug copy of the parameter tree to the mate: every parameter the configuration copy
// carries goes to the mate as one set request per value, and the mate writes what it
// receives into its persistent store (lists into the running list).
//
// The requests travel in the clear, so secrets are neither sent nor taken; the full copy
// (copy-to-mate-cmd) carries them over its own secure transfer.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_cfg.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t DEBUG_LINK = 0x8;
constexpr int KIND_TREE_SET = 18;
// The sender puts the operation in the message's value field and MATE_IDU_apply_list_op switches
// on it, so both units must agree on these numbers. Integers and buffers travel with 0, which is
// none of them.
enum : uint32_t { LIST_ADD = 1, LIST_DELETE = 2, LIST_REPLACE = 3, LIST_ERASE = 4 };

// The list copied just before (the next one starts with an erase). Command thread only.
std::string last_list;

// An alarm that cannot be read counts as not raised, so a failed lookup does not stop the copy.
bool raised(ENTITY_ID id, const char *alarm)
{
    int state = 0;
    return DM_AlarmGetByName(id, alarm, 1, &state) == OK && state == ALARM_RAISE;
}

// Builds one request, with the path in name and the operation in value, and adds it to the sent or
// the error counter. Callers here ignore the result, so a failed send is counted and the copy goes
// on.
int send_set(ENTITY_ID from, const char *path, uint32_t op, const void *bytes, uint32_t len)
{
    state_context *ctx = mate_ctx;
    auto m = std::make_unique<MATE_NOTIFY_MSG>();
    m->msg_id = 1;
    std::snprintf(m->name, sizeof m->name, "%s", path);
    // Bounds the memcpy below to the message's data area; longer input is cut.
    m->length = std::min<uint32_t>(len, MATE_DATA_LEN);
    std::memcpy(m->data, bytes, m->length);
    m->value = op;
    int rc = DM_SendNotification(from, mate_idu_instance.load(), KIND_TREE_SET, sizeof *m, m.get());
    if (ctx != nullptr)
        (rc == OK ? ctx->sync_requests_sent : ctx->sync_send_errors).fetch_add(1);
    return rc;
}

// The DM_DoAllBranch step: every value of one parameter as set requests.
int sync_param_to_mate(ENTITY_ID id, const char *name, int count, void *)
{
    ENTITY_ID mate_id = mate_idu_instance.load();
    bool comm = raised(mate_id, "mate-comm-failure-alarm"), cable = raised(mate_id, "cable-disconnected-alarm");
    // Tested for every parameter and not just once at the start, so a link lost midway ends the
    // copy at the next parameter.
    if (comm || cable) {
        DM_LogMsg(mate_id, DEBUG_LINK,
                  "MATE_IDU: ***** COPY TO MATE STOPPED due to communication problem (comm=%d, cable=%d) *****\n",
                  int(comm), int(cable));
        DM_ClearCurIndex();
        return ERROR;
    }
    if (std::strcmp(name, "protection-manual-switch") == 0) {
        DM_LogMsg(mate_id, DEBUG_LINK, "MATE_IDU: filter manual switch param\n");
        return OK;
    }
    // This comes before any value is read, so a secret never reaches send_set. OK makes the skip
    // count as success.
    if (MATE_CFG_secret_param(id, name))
        return OK;
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK)
        return mate_log_unexpected("DM_GetParamTypeByName(id, name)", __LINE__);
    if (type != PARAM_INTEGER && type != PARAM_BUFFER && type != PARAM_LIST) {
        // Types from PARAM_ALARM to PARAM_PM are passed over as success; any other unknown type is
        // an error.
        if (type >= PARAM_ALARM && type <= PARAM_PM)
            return OK;
        log_err("MATE_IDU: invalid param type '%d' for sync with mate IDU", type);
        return ERROR;
    }
    for (int index = 1; index <= count; index++) {
        char path[MAX_PATH_LEN] = "";
        // Values are numbered from 1, but a list is addressed with index 0, so all its records
        // share one path. The comparison with last_list relies on that.
        if (DM_GetParamPath(id, name, type == PARAM_LIST ? 0 : index, path) != OK)
            return mate_log_unexpected("DM_GetParamPath(id, name, index)", __LINE__);
        if (type == PARAM_INTEGER) {
            uint32_t value = 0;
            uint8_t word[4];
            if (DM_IntGetByName(id, name, index, &value, DO_DEF) != OK)
                return mate_log_unexpected("DM_IntGetByName(id, name, index)", __LINE__);
            // Big-endian on the wire, as be_get32 on the receiving side expects: 258 travels as 00
            // 00 01 02.
            be_put32(word, value);
            send_set(id, path, 0, word, 4);
            continue;
        }
        if (type == PARAM_BUFFER) {
            int size = 0;
            uint8_t bytes[MATE_DATA_LEN] = {};
            if (DM_BufferSizeByName(id, name, index, &size) != OK ||
                DM_BufferGetByName(id, name, index, MATE_DATA_LEN, bytes, DO_DEF) != OK)
                return mate_log_unexpected("DM_BufferGetByName(id, name, index)", __LINE__);
            // An empty buffer still goes out as one byte, and a size above MATE_DATA_LEN is cut to
            // it.
            send_set(id, path, 0, bytes, uint32_t(std::clamp(size, 1, MATE_DATA_LEN)));
            continue;
        }
        // Every record of the list in its order; the erase before the first carries it too
        // (a request has at least one data byte).
        int rec_size = 0;
        // A record must fit one request whole, because send_set would otherwise cut it.
        if (DM_GetParamSizeByName(id, name, &rec_size) != OK || rec_size <= 0 || rec_size > MATE_DATA_LEN)
            return mate_log_unexpected("DM_GetParamSizeByName(id, name)", __LINE__);
        std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[size_t(rec_size)]());
        if (rec == nullptr) {
            log_err("MATE_IDU: failed to allocate list_record");
            return ERROR;
        }
        // List positions start at 0 while index starts at 1.
        if (DM_ListGetByName(id, name, index - 1, rec.get()) != OK)
            return mate_log_unexpected("DM_ListGetByName(id, name, position)", __LINE__);
        // Only the first record of a run triggers the erase. A list of three records gives four
        // requests: ERASE, ADD, ADD, ADD. An erase before each record would leave only the last
        // one on the mate.
        if (last_list != path)
            send_set(id, path, LIST_ERASE, rec.get(), uint32_t(rec_size));
        last_list = path;
        send_set(id, path, LIST_ADD, rec.get(), uint32_t(rec_size));
    }
    // An integer or buffer ends the run, so a list met after it starts with an erase again.
    if (type != PARAM_LIST)
        last_list.clear();
    return OK;
}

}  // namespace

int sync_vrex_tree(uint32_t id, int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    state_context *ctx = mate_ctx;
    DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: SYNC VREX TREE STARTED\n");
    DM_NotifyFlush(id);
    // Zeroed here so that the totals logged at the end belong to this run alone.
    if (ctx != nullptr) {
        ctx->sync_requests_sent.store(0);
        ctx->sync_send_errors.store(0);
        ctx->sync_requests_received.store(0);
    }
    // Without this, a run whose first list is the one the previous run ended with would add
    // records without erasing first.
    last_list.clear();
    for (int port = 1; port <= 8; port++) {
        ENTITY_ID pid = BRIDGE_get_port_id(port);
        // Ports without an entity are skipped. Each port's force-default goes out ahead of the
        // tree walk, and the first failure ends the command.
        if (pid != 0 && sync_param_to_mate(pid, "force-default", 1, nullptr) != OK) {
            log_err("mate-idu: Bridge port #%d parameters sync failure.", port);
            return ERROR;
        }
    }
    if (DM_DoAllBranch(DM_ROOT_ID, SYNC_PARAM_VALUE, SYNC_PARAM_MASK, nullptr, sync_param_to_mate) != OK) {
        log_err("mate-idu: system parameters sync failure.");
        return ERROR;
    }
    // Send errors show up only in this line; they do not change the OK returned.
    DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: SYNC VREX TREE Tx COMPLETED (%d sync messages sent / %d send errors)\n",
              ctx != nullptr ? int(ctx->sync_requests_sent.load()) : 0,
              ctx != nullptr ? int(ctx->sync_send_errors.load()) : 0);
    return OK;
}

// The tree copy above uses only ERASE and ADD, and depends on their arriving in the order sent.
int MATE_IDU_apply_list_op(const MATE_NOTIFY_MSG &in)
{
    const char *path = in.name;
    ENTITY_ID id = mate_idu_instance.load();
    switch (in.value) {
    case LIST_ADD: DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: ADD LIST RECORD (%s)\n", path); return DM_ListAdd(path, in.data);
    case LIST_DELETE:
        DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: DELETE LIST RECORD (%s)\n", path);
        return DM_ListFindAndDelete(path, in.data);
    case LIST_REPLACE:
        DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: REPLACE LIST (%s)\n", path);
        // The data holds two records of equal size back to back: with length 16 they start at
        // bytes 0 and 8.
        return in.length >= 2 ? DM_ListReplace(path, in.data, in.data + in.length / 2) : ERROR;
    case LIST_ERASE: DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: ERASE LIST (%s)\n", path); return DM_ListErase(path);
    default: log_err("MATE_IDU Rx: set of %s refused: list operation %u", path, unsigned(in.value)); return ERROR;
    }
}

// Writes to the file store only when that changes something. A value unlike the default is
// written. One equal to the default is written only over a different stored value: with default 5,
// stored 7 and incoming 5, the file gets 5, or 7 would stay. ERROR also covers a default value
// that is already stored, where nothing is written.
int MATE_IDU_apply_sync_param(const MATE_NOTIFY_MSG &in, int type)
{
    const char *path = in.name;
    // The temporary string lives until the end of this full statement, so its c_str() stays valid
    // during the call.
    DM_LogMsg(mate_idu_instance.load(), DEBUG_LINK, "%s = %s", path,
              type == PARAM_INTEGER && in.length >= 4 ? std::to_string(be_get32(in.data)).c_str() : "(bytes)");
    if (type == PARAM_INTEGER) {
        if (in.length < 4)
            return ERROR;
        uint32_t value = be_get32(in.data), def = 0, persisted = 0;
        if (DM_IntGet(path, &def, DO_DEFAULT) != OK)
            return mate_log_unexpected("DM_IntGet(path, DO_DEFAULT)", __LINE__);
        if (value != def)
            return DM_IntSet(path, value, DO_FILE);
        // A failed file read is taken as nothing stored; the default already gives this value, so
        // no write is needed.
        if (DM_IntGet(path, &persisted, DO_FILE) != OK)
            return OK;
        return persisted != value ? DM_IntSet(path, value, DO_FILE) : ERROR;
    }
    if (type == PARAM_BUFFER) {
        int max = 0;
        if (DM_MaxBufferSize(path, &max) != OK)
            return mate_log_unexpected("DM_MaxBufferSize(path)", __LINE__);
        // DM_BufferGet below is told max, so a larger max could overrun the two local arrays.
        if (max > MATE_DATA_LEN) {
            log_err("MATE_IDU: FAILURE buffer size is too big (%s)", path);
            return ERROR;
        }
        uint8_t def[MATE_DATA_LEN + 1] = {}, persisted[MATE_DATA_LEN + 1] = {};
        // Both the comparisons and the write use n: with max 16 and 20 bytes received, 16 count.
        size_t n = std::min<size_t>(in.length, size_t(max));
        if (DM_BufferGet(path, max, def, DO_DEFAULT) != OK)
            return mate_log_unexpected("DM_BufferGet(path, DO_DEFAULT)", __LINE__);
        if (std::memcmp(def, in.data, n) != 0)
            return DM_BufferSet(path, int(n), in.data, DO_FILE);
        if (DM_BufferGet(path, max, persisted, DO_FILE) != OK)
            return OK;
        return std::memcmp(persisted, in.data, n) != 0 ? DM_BufferSet(path, int(n), in.data, DO_FILE) : ERROR;
    }
    // List requests are carried out without comparing them with the default or stored contents.
    if (type == PARAM_LIST)
        return MATE_IDU_apply_list_op(in);
    log_err("MATE_IDU: unsupported parameter '%s' type %d", path, type);
    return ERROR;
}
