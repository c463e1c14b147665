// The XML sync file: a snapshot of the unit's persisted configuration, one record of five
// lines per parameter instance, so that two snapshots compare line by line. The copy to the
// mate installs it there into the persistent store.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/mate_cfg.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/cipher.h"
#include "util/log.h"
#include "util/text_util.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the configuration snapshot, checks it and installs it. XML_syncFile_create walks the
// parameters, and XML_paramRecord_write turns each instance into a record; a trailer with the
// operation and the record count closes the file. XML_syncFile_process reads the trailer first,
// then parses the records without effect, and installs them in a second pass if the request is a
// sync and the first pass had no error. The callbacks report through the counters in sync_state,
// which also holds the open file and the operation, so two runs must not overlap.
constexpr uint32_t DEBUG_SYNC = 0x4000000;
constexpr int VALUE_MAX = 1024;
// The position is the operation code: op_name indexes this table and op_of returns the index.
const char *const op_names[] = {"invalid", "test", "diff", "sync_file"};
// The order must match the enum below, since values are looked up by these positions. The date is
// not required when reading, and the writer here does not write it.
const char *const trailer_fields[] = {"entity", "entity_version", "operation", "sw_version", "record_cnt", "date"};
enum { T_ENTITY, T_VERSION, T_OPERATION, T_SW, T_COUNT, T_DATE };
const char *const record_fields[] = {"name", "type", "size", "instances", "instance", "instId", "default", "value",
                                     "b64"};
enum { R_NAME, R_TYPE, R_SIZE, R_INSTANCES, R_INSTANCE, R_INSTID, R_DEFAULT, R_VALUE, R_B64 };

// The state of the one file being written or read; the copy runs one at a time per unit.
struct SyncState {
    FILE *file = nullptr;
    int operation = 0;
    // The two install counters are not reset by creating or processing a file; they add up until
    // MATE_CFG_zero_install_counters.
    int records = 0, errors = 0, written = 0, write_errors = 0;
};
SyncState sync_state;

// A debug line of the module (a literal format, checked by the compiler).
#define debug(...) DM_LogMsg(mate_idu_instance.load(), DEBUG_SYNC, __VA_ARGS__)

const char *op_name(int op) { return op >= 0 && op < 4 ? op_names[op] : op_names[0]; }

int op_of(const char *name)
{
    for (int i = 1; i < 4; i++)
        if (name != nullptr && std::strcmp(name, op_names[i]) == 0)
            return i;
    return SYNC_OP_INVALID;
}

// The secret flag belongs to the parameter's base, which is found by the entity's type name and
// not by the instance.
bool secret_param(ENTITY_ID id, const char *name)
{
    char type[MAX_NAME_LEN + 1] = "";
    if (DM_GetEntityName(id, type) != OK)
        return false;
    PARAM_BASE *base = sDM_GetParamBase(type, name);
    return base != nullptr && base->secret;
}

// Whether the bytes are UTF-8 text that XML can carry: characters XML allows (no control
// character but the tab), each in its shortest well-formed sequence.
bool xml_text(const uint8_t *p, int len)
{
    for (int i = 0; i < len;) {
        const uint8_t c = p[i];
        int follow = 0;
        uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c < 0x80) {
            // A line feed is refused as well, so a value of several lines goes the Base64 way and
            // the record keeps its five lines.
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return false;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 are left out because they could only encode characters that
            // fit in one byte.
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above
            // 0x9F would be a surrogate, U+D800 to U+DFFF.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F
            // would pass U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The sequence must fit in what is left: a two-byte lead in the last position has 1 byte
        // left against 1 to follow and is refused before anything beyond the end is read.
        if (len - i <= follow)
            return false;
        for (int k = 1; k <= follow; k++)
            if (p[i + k] < (k == 1 ? low : 0x80) || p[i + k] > (k == 1 ? high : 0xBF))
                return false;
        // U+FFFE and U+FFFF are no XML characters.
        if (c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE)
            return false;
        i += follow + 1;
    }
    return true;
}

// A buffer whose bytes up to its size are not one plain text: its text form loses bytes.
bool binary_buffer(const uint8_t *bytes, int size)
{
    // One closing NUL at the very end still counts as text: "abc" and a NUL in size 4 passes.
    // "ab", a NUL and "c" is binary, and so is "ab" with two NULs, because the text form would
    // lose the size or the tail.
    int len = int(strnlen(reinterpret_cast<const char *>(bytes), size_t(size)));
    if (len < size && !(len + 1 == size && bytes[len] == 0))
        return true;
    return !xml_text(bytes, len);
}

// A binary buffer's value as the file shows it to a reader of the text: every byte that is
// not printable ASCII as \xNN, the backslash doubled. The bytes themselves travel in the
// Base64 element beside it.
std::string escaped_text(const uint8_t *bytes, int size)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Byte 0x0A becomes \x0a. Doubling the backslash keeps a buffer that really contains those
    // four characters distinguishable from it.
    for (int i = 0; i < size; i++) {
        uint8_t c = bytes[i];
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else
            out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

std::string base64(const uint8_t *bytes, int len)
{
    // Four characters for each started group of three bytes, plus one for a NUL: 4 bytes give 6 /
    // 3 * 4 + 1 = 9. The string is then cut to the count the encoder returned.
    std::string out(size_t(len + 2) / 3 * 4 + 1, '\0');
    int n = UTIL_Base64Encode(out.data(), int(out.size()), bytes, len);
    out.resize(size_t(n));
    return out;
}

// b64 is filled for binary buffers only; a list element has its Base64 in value. The size of 4
// belongs to integers, whose records carry no size element.
struct RecordText {
    std::string value, b64;
    int size = 4;
    bool is_default = false;
};

// One instance's value as the record writes it; -1 after a failed read (logged).
int read_record(ENTITY_ID id, const char *name, int type, int index, RecordText *r)
{
    if (type == PARAM_INTEGER) {
        uint32_t def = 0, value = 0;
        if (DM_IntGetByName(id, name, index, &def, DO_DEFAULT) != OK ||
            DM_IntGetByName(id, name, index, &value, DO_DEF) != OK) {
            DM_CHECK_LINE("rc!=OK");
            return ERROR;
        }
        // Written as a signed number, so 0xFFFFFFFF becomes "-1", which the installer's strtol and
        // cast turn back into the same word.
        r->value = std::to_string(int32_t(value));
        r->is_default = value == def;
        return OK;
    }
    if (type == PARAM_BUFFER) {
        int max = 0, size = 0;
        if (DM_MaxBufferSizeByName(id, name, &max) != OK || DM_BufferSizeByName(id, name, index, &size) != OK) {
            DM_CHECK_LINE("rc!=OK");
            return ERROR;
        }
        // Zero-filled with two spare bytes, so a value that takes up the whole maximum size is
        // still followed by a NUL.
        std::unique_ptr<uint8_t[]> def(new uint8_t[size_t(max) + 2]()), cur(new uint8_t[size_t(max) + 2]());
        if (DM_BufferGetByName(id, name, index, max, def.get(), DO_DEFAULT) != OK ||
            DM_BufferGetByName(id, name, index, max, cur.get(), DO_DEF) != OK) {
            DM_CHECK_LINE("rc!=OK");
            return ERROR;
        }
        // Bounded by the buffer allocated above and by the 1024 bytes the reader of the file
        // accepts.
        size = std::min(size, std::min(max, VALUE_MAX));
        r->size = size;
        if (binary_buffer(cur.get(), size)) {
            // Every byte counts, in the value and in the comparison with the default.
            r->value = escaped_text(cur.get(), size);
            r->b64 = base64(cur.get(), size);
            r->is_default = std::memcmp(def.get(), cur.get(), size_t(size)) == 0;
            return OK;
        }
        r->value.assign(reinterpret_cast<char *>(cur.get()), strnlen(reinterpret_cast<char *>(cur.get()), size_t(size)));
        // Text is compared up to its first NUL, so a difference in the stored size alone does not
        // make the value non-default.
        r->is_default = strncmp(reinterpret_cast<char *>(def.get()), reinterpret_cast<char *>(cur.get()),
                                size_t(std::min(max, VALUE_MAX))) == 0;
        return OK;
    }
    int rec_size = 0;
    // The upper limit matches the buffer the installer decodes into.
    if (DM_GetParamSizeByName(id, name, &rec_size) != OK || rec_size <= 0 || rec_size > VALUE_MAX) {
        DM_CHECK_LINE("rc!=OK");
        return ERROR;
    }
    std::unique_ptr<uint8_t[]> rec(new uint8_t[size_t(rec_size)]());
    debug("MATE_IDU: Encoding List Element (%s[%d])\n", name, index);
    // Records count instances from 1, list elements are fetched from 0.
    if (DM_ListGetByName(id, name, index - 1, rec.get()) != OK) {
        DM_CHECK_LINE("rc!=OK");
        return ERROR;
    }
    // is_default is left false, so a list element is recorded as non-default whatever it holds.
    r->size = rec_size;
    r->value = base64(rec.get(), rec_size);
    return OK;
}

bool put(const char *text) { return std::fputs(text, sync_state.file) >= 0; }

bool put_element(const char *tag, const std::string &text)
{
    return XmlPrintStr(sync_state.file, tag, text.c_str(), 0) == OK;
}

// The DM_DoAllBranch callback of the writer: the records of one parameter.
int XML_paramRecord_write(ENTITY_ID id, const char *name, int count, void *)
{
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK) {
        log_err("mate-idu: sync parameter '%s' type DB fetch error.", name);
        sync_state.errors++;
        return ERROR;
    }
    // Other type codes from 2 to 6 are passed over silently; a code outside that range that is
    // none of the three counts as an error.
    if (type != PARAM_INTEGER && type != PARAM_BUFFER && type != PARAM_LIST) {
        if (type < 2 || type > 6) {
            log_err("mate-idu: sync parameter '%s' of type '%d' [value DB fetch] error.", name, type);
            sync_state.errors++;
        }
        return OK;
    }
    // Masking applies to the diff operation; a sync file has to carry the real value to be
    // installed.
    bool mask = sync_state.operation == SYNC_OP_DIFF && secret_param(id, name);
    for (int index = 1; index <= count; index++) {
        RecordText r;
        // The error is counted and OK returned, because XML_syncFile_create judges the whole file
        // by the counter at its end.
        if (read_record(id, name, type, index, &r) != OK) {
            sync_state.errors++;
            return OK;
        }
        if (mask) {
            // The Base64 form is dropped together with the value, since it would carry the same
            // bytes.
            r.value = MATE_SECRET_MASK;
            r.b64.clear();
        }
        char path[MAX_PATH_LEN] = "";
        // All elements of a list share the path of instance 0; instId tells them apart.
        if (DM_GetParamPath(id, name, type == PARAM_LIST ? 0 : index, path) != OK) {
            log_err("mate-idu: sync parameter '%s' path DB fetch error.", name);
            sync_state.errors++;
            return OK;
        }
        // Instance, value and Base64 share one line, and type, size and default the next, so a
        // record has five lines whatever its type. A new element has to join one of these lines.
        // The chain ends at the first failed write.
        bool ok = put("<param>\n\t") && put_element("name", path) && put("\n\t") &&
                  put_element("instId", std::to_string(index)) && put_element("value", r.value) &&
                  (r.b64.empty() || put_element("b64", r.b64)) && put("\n\t") &&
                  put_element("type", std::to_string(type)) &&
                  (type == PARAM_INTEGER || put_element("size", std::to_string(r.size))) &&
                  put_element("default", r.is_default ? "yes" : "no") && put("\n</param>\n");
        if (!ok) {
            sync_state.errors++;
            return OK;
        }
        sync_state.records++;
    }
    return OK;
}

int check_fail(const char *text)
{
    DM_CHECK_LINE(text);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Reading

struct Trailer {
    std::string entity, sw_version;
    int version = -1, operation = SYNC_OP_INVALID, record_cnt = 0;
    bool read = false;
};

int trailer_record(EXPAT_PARSE_STATE *s, void *arg)
{
    auto *t = static_cast<Trailer *>(arg);
    t->read = true;
    // On a missing field nothing is copied, so entity stays empty, and that is how
    // XML_syncFile_validate learns that the trailer was incomplete.
    for (int f : {T_ENTITY, T_VERSION, T_OPERATION, T_SW, T_COUNT})
        if (s->values[f] == nullptr) {
            log_err("mate-idu: VREX sync file trailer processing error: field '%s' is absent.\n", trailer_fields[f]);
            sync_state.errors++;
            return OK;
        }
    t->entity = s->values[T_ENTITY];
    t->version = std::atoi(s->values[T_VERSION]);
    // An unknown name becomes SYNC_OP_INVALID, which XML_syncFile_process refuses.
    t->operation = op_of(s->values[T_OPERATION]);
    t->sw_version = s->values[T_SW];
    t->record_cnt = std::atoi(s->values[T_COUNT]);
    return OK;
}

struct Record {
    std::string name, value;
    std::string bytes;  // the b64 element decoded, when there was one
    bool has_bytes = false;
    int type = 0, size = 4, index = 1;
    bool is_default = false;
};

// Logs, counts and returns ERROR, so the parser can leave with a single statement.
int absent(const char *field, const char *name)
{
    log_err("mate-idu: VREX sync record processing error: field '%s' of parameter '%s' is absent.\n", field, name);
    sync_state.errors++;
    return ERROR;
}

int XML_paramRecord_parse(char **v, Record *r)
{
    if (v[R_NAME] == nullptr) {
        log_err("mate-idu: VREX sync record processing error: field '%s'  is absent, %d records parsed so far.\n",
                "name", sync_state.records);
        sync_state.errors++;
        return ERROR;
    }
    r->name = v[R_NAME];
    if (v[R_TYPE] == nullptr)
        return absent("type", v[R_NAME]);
    r->type = std::atoi(v[R_TYPE]);
    if (r->type != PARAM_INTEGER) {
        if (v[R_SIZE] == nullptr)
            return absent("size", v[R_NAME]);
        // Clamped to 0 to 1024 because the number comes from the file: "-5" becomes 0 and "5000"
        // becomes 1024. The installer sizes its buffer by it.
        r->size = std::min(std::max(std::atoi(v[R_SIZE]), 0), VALUE_MAX);
    }
    if (v[R_VALUE] == nullptr)
        return absent("value", v[R_NAME]);
    r->value = v[R_VALUE];
    // Base64 of a list element is not decoded here; it stays in value until the installation.
    if (v[R_B64] != nullptr && r->type == PARAM_BUFFER) {
        uint8_t bytes[VALUE_MAX] = {};
        // Goes in as the room available and is used afterwards as the number of bytes decoded.
        int n = VALUE_MAX;
        if (UTIL_Base64Decode(bytes, &n, v[R_B64], int(std::strlen(v[R_B64]))) != OK) {
            log_err("mate-idu: VREX sync record processing error: field '%s' of parameter '%s' is not Base64.", "b64",
                    v[R_NAME]);
            sync_state.errors++;
            return ERROR;
        }
        r->bytes.assign(reinterpret_cast<char *>(bytes), size_t(n));
        r->has_bytes = true;
    }
    // A record without the element is judged against this unit's own default for the path.
    if (v[R_DEFAULT] != nullptr) {
        r->is_default = std::strcmp(v[R_DEFAULT], "yes") == 0;
    } else if (r->type == PARAM_INTEGER) {
        uint32_t def = 0;
        int rc = DM_IntGet(r->name.c_str(), &def, DO_DEFAULT);
        if (rc != OK)
            return check_fail("rc != OK");
        r->is_default = uint32_t(std::strtol(r->value.c_str(), nullptr, 10)) == def;
    } else if (r->type == PARAM_BUFFER) {
        char def[VALUE_MAX + 1] = "";
        int rc = DM_BufferGet(r->name.c_str(), VALUE_MAX, def, DO_DEFAULT);
        if (rc != OK)
            return check_fail("rc != OK");
        r->is_default = std::strncmp(def, r->value.c_str(), VALUE_MAX) == 0;
    } else if (r->type == PARAM_LIST) {
        r->is_default = false;
    } else {
        log_err("MATE_IDU: unexpected type %d of paramer '%s'", r->type, r->name.c_str());
        sync_state.errors++;
        return ERROR;
    }
    // A missing instance number is no error; index keeps its initial 1.
    if (v[R_INSTID] == nullptr)
        debug("mate-idu: VREX sync record processing warning: field '%s' of parameter '%s' is absent.\n", "instId",
              v[R_NAME]);
    else
        r->index = std::atoi(v[R_INSTID]);
    // Counts complete records only, since the error paths above return earlier.
    sync_state.records++;
    return OK;
}

void count_write(int rc)
{
    if (rc == OK)
        sync_state.written++;
    else
        sync_state.write_errors++;
}

int XML_paramRecord_install(const Record &r)
{
    const char *path = r.name.c_str();
    if (r.type == PARAM_INTEGER) {
        uint32_t value = uint32_t(std::strtol(r.value.c_str(), nullptr, 10)), persisted = 0;
        // The store is written only where it would change. With nothing persisted, a default value
        // is skipped and another is written; with something persisted, a differing value is
        // written even if it is the default.
        bool has = DM_IntGet(path, &persisted, DO_FILE) == OK;
        if ((!has && !r.is_default) || (has && persisted != value))
            count_write(DM_IntSet(path, value, DO_FILE));
        return OK;
    }
    if (r.type == PARAM_BUFFER) {
        // Decoded bytes bring their own length; plain text takes the length from the size element.
        std::string data = r.has_bytes ? r.bytes : r.value;
        int size = r.has_bytes ? int(data.size()) : r.size;
        // Large enough for both the size and the data, and zero-filled: "abc" with size 10 gives
        // 11 bytes, so setting 10 reads zeros after the text, not memory beyond it.
        std::string bytes(size_t(std::max(size, int(data.size()))) + 1, '\0');
        std::memcpy(bytes.data(), data.data(), data.size());
        char persisted[VALUE_MAX + 1] = "";
        bool has = DM_BufferGet(path, VALUE_MAX, persisted, DO_FILE) == OK;
        // Binary values are compared over their whole size, because a string comparison would stop
        // at the first NUL and miss changes after it.
        bool differs = r.has_bytes ? std::memcmp(persisted, bytes.data(), size_t(std::min(size, VALUE_MAX))) != 0
                                   : std::strncmp(persisted, bytes.c_str(), VALUE_MAX) != 0;
        if ((!has && !r.is_default) || (has && differs))
            count_write(DM_BufferSet(path, size, bytes.data(), DO_FILE));
        return OK;
    }
    if (r.type == PARAM_LIST) {
        // The first element clears the old list and the later ones are appended, so the records
        // must stay in the order the writer gives them, starting with instance 1.
        if (r.index == 1) {
            debug("MATE_IDU: Erasing List Element (%s[%d])\n", path, r.index);
            if (DM_ListEraseNoNotify(path) != OK)
                mate_log_unexpected("DM_ListEraseNoNotify(param_info->param_path)", __LINE__);
        }
        debug("MATE_IDU: Decoding List Element (%s[%d])\n", path, r.index);
        // Zeroed and of the maximum record size, since the record's own size is not used here.
        std::unique_ptr<uint8_t[]> rec(new uint8_t[VALUE_MAX]());
        int n = VALUE_MAX;
        UTIL_Base64Decode(rec.get(), &n, r.value.c_str(), int(r.value.size()));
        if (DM_ListAddNoNotify(path, rec.get()) != OK)
            mate_log_unexpected("DM_ListAddNoNotify(param_info->param_path, param_persistValue)", __LINE__);
        return OK;
    }
    log_err("MATE_IDU: unexpected type %d of paramer '%s'", r.type, path);
    return ERROR;
}

int param_record(EXPAT_PARSE_STATE *s, void *)
{
    Record r;
    // A broken record is already counted, and OK lets the caller find it in sync_state.errors.
    if (XML_paramRecord_parse(s->values, &r) != OK)
        return OK;
    // The operation is that of the current pass, not the one named in the trailer, so the test
    // pass goes through here without writing.
    if (sync_state.operation == SYNC_OP_SYNC_FILE && XML_paramRecord_install(r) != OK) {
        log_err("mate-idu: running-config sync file record %d postprocessing error: failed updating '%s' parameter "
                "with '%s' value on disk.",
                sync_state.records, r.name.c_str(), r.value.c_str());
        sync_state.errors++;
    }
    return OK;
}

}  // namespace

bool MATE_CFG_secret_param(ENTITY_ID id, const char *name) { return secret_param(id, name); }

SyncFileCounters XML_syncFile_counters()
{
    return {sync_state.records, sync_state.errors, sync_state.written, sync_state.write_errors};
}

int XML_syncFile_create(const char *path, int operation)
{
    std::string file = unit_path(path);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only to a new file, so fchmod also narrows one that already
    // existed.
    FILE *f = fd >= 0 && fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        // The descriptor is still open here if fchmod or fdopen failed.
        if (fd >= 0)
            close(fd);
        DM_CHECK_LINE("qomd_cfg_sync == NULL");
        DM_ErrnoSet(13);
        return ERROR;
    }
    sync_state.file = f;
    sync_state.operation = operation;
    sync_state.records = sync_state.errors = 0;
    int result = put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") && put("<vrex_syncSet>\n") ? OK : ERROR;
    // These port parameters are written one by one, ahead of the branch walk.
    for (int port = 1; port <= 8; port++) {
        // A unit without the port's instance has nothing of it to carry.
        ENTITY_ID pid = BRIDGE_get_port_id(port);
        // The type serves only as a probe. The writer would count a missing parameter as an error
        // and so fail the whole file, whereas here it is just logged.
        int type = -1;
        if (pid == 0 || DM_GetParamTypeByName(pid, "force-default", &type) != OK ||
            XML_paramRecord_write(pid, "force-default", 1, nullptr) != OK)
            log_err("mate-idu: Bridge port #%d parameters record error.", port);
    }
    if (DM_DoAllBranch(DM_ROOT_ID, SYNC_PARAM_VALUE, SYNC_PARAM_MASK, nullptr, XML_paramRecord_write) != OK)
        result = ERROR;
    char version[51] = "";
    // The fallback keeps the trailer's sw_version from being empty.
    if (DM_BufferGet("/platform/idc-board/version", 50, version, DO_DEF) != OK || version[0] == '\0')
        std::snprintf(version, sizeof version, "Unavailable");
    version[50] = '\0';
    // The trailer comes last because the record count is known only now. A file cut short
    // therefore lacks it and does not pass validation.
    bool ok = put("<trailer>\n\t") && put_element("entity", "mate-idu") && put("\n\t") &&
              put_element("entity_version", "1") && put("\n\t") && put_element("operation", op_name(operation)) &&
              put("\n\t") && put_element("record_cnt", std::to_string(sync_state.records)) && put("\n\t") &&
              put_element("sw_version", version) && put("\n</trailer>\n</vrex_syncSet>\n");
    if (!ok)
        result = ERROR;
    if (std::fclose(f) != 0)
        log_err("mate-idu: /var/lib/qomd/qomd_running_cfg_sync.xml file close  error.");
    sync_state.file = nullptr;
    // One counted error is enough to fail the file. Renaming it to ".err" keeps it for inspection
    // and leaves no incomplete snapshot under the expected name.
    if (result != OK || sync_state.errors != 0) {
        log_err("mate-idu: >>> XML sync file creation failed: %d records / %d errors", sync_state.records,
                sync_state.errors);
        std::rename(file.c_str(), (file + ".err").c_str());
        return ERROR;
    }
    debug("MATE_IDU: XML sync file created: %d records / %d errors\n", sync_state.records, sync_state.errors);
    return result;
}

int XML_syncFile_validate(const char *path, int *operation)
{
    std::string file = unit_path(path);
    struct stat st {};
    // A missing file and an empty one both fail here, without a log line.
    if (stat(file.c_str(), &st) != 0 || st.st_size <= 0)
        return ERROR;
    Trailer t;
    if (expat_XMLParse(file.c_str(), trailer_fields, 6, "trailer", trailer_record, &t) != OK) {
        log_err("mate-idu: sync file xml parsing failed.");
        return ERROR;
    }
    if (t.entity.empty()) {
        log_err("mate-idu: sync file validation failed.");
        return ERROR;
    }
    // Handed out before the creator is checked, so the caller may see an operation even when ERROR
    // follows.
    if (operation != nullptr)
        *operation = t.operation;
    if (t.entity == "mate-idu" && t.version == 1) {
        debug("mate-idu: sync file validation info: file creator entity '%s' version='%d'; local entity '%s' "
              "version='%d'.",
              t.entity.c_str(), t.version, "mate-idu", 1);
        return OK;
    }
    log_err("mate-idu: sync file validation error: file creator entity '%s' version '%d' doesn't match local entity "
            "'%s' version '%d'.",
            t.entity.c_str(), t.version, "mate-idu", 1);
    debug("mate-idu: sync file validation info: file creator entity '%s' version='%d'; local entity '%s' version='%d'.",
          t.entity.c_str(), t.version, "mate-idu", 1);
    return ERROR;
}

int XML_syncFile_process(const char *path, int operation)
{
    // Cleared before validation, because a bad trailer adds to this counter.
    sync_state.errors = 0;
    int file_op = SYNC_OP_INVALID;
    if (XML_syncFile_validate(path, &file_op) != OK) {
        log_err("mate-idu: sync file '%s' validation failed.", path);
        return ERROR;
    }
    // A test accepts a file made for any known operation; otherwise the two must agree. This keeps
    // a diff file, whose secrets are masked, from being installed as a sync file.
    if (file_op == SYNC_OP_INVALID || (operation != SYNC_OP_TEST && file_op != operation)) {
        log_err("mate-idu: VREX sync file '%s' validation error: unsupported operation '%s', requested operation '%s'",
                path, op_name(file_op), op_name(operation));
        return ERROR;
    }
    debug("MATE_IDU: VREX sync config file processing started...\n");
    auto parse = [&](int op) {
        // Reset for each pass, so the totals in the log and in the counters are those of the last
        // pass and not a sum of both.
        sync_state.records = sync_state.errors = 0;
        sync_state.operation = op;
        int rc = expat_XMLParse(unit_path(path).c_str(), record_fields, int(std::size(record_fields)), "param",
                                param_record, nullptr);
        return rc != OK || sync_state.errors != 0 ? ERROR : OK;
    };
    // The whole file is read before anything of it is installed: a file cut short or with a
    // broken record changes nothing.
    int result = parse(SYNC_OP_TEST);
    // Test and diff requests end with the first pass, whose result is returned as it is.
    if (result != OK && operation == SYNC_OP_SYNC_FILE)
        log_err("mate-idu: VREX sync file '%s' refused: %d records parsed / %d errors, nothing installed.", path,
                sync_state.records, sync_state.errors);
    else if (operation == SYNC_OP_SYNC_FILE)
        result = parse(SYNC_OP_SYNC_FILE);
    debug("MATE_IDU: VREX sync config file %s, %d records parsed / %d errors.\n",
          result == OK ? "parsed successfully" : "parsing failed", sync_state.records, sync_state.errors);
    return result;
}

// Zeroed by the copy before an installation.
void MATE_CFG_zero_install_counters() { sync_state.written = sync_state.write_errors = 0; }
