// The RADIUS client settings and their file.
#include "Radius/Radius.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one type name that RADIUS_create_entity registers and RADIUS_create_instance instantiates;
// both must use the same string.
const char *const RADIUS = "radius";
constexpr uint32_t DISABLE = 3;
// The enterprise number of the unit's private MIB.
constexpr uint32_t VENDOR_ID_DEFAULT = 31926;

// The record mirrors the file; hooks of the one instance and its Init change it.
radius_config config;
// Held by the setters from the copy of config until the new record is stored, and by RADIUS_init
// for its whole run. RADIUS_write_config does not take it, so it can be called with the lock held.
std::mutex config_mutex;

// Callers pass their own __LINE__, so the log points at the failed call and not at this helper.
int unexpected(const char *call, int line) { return MK_LogUnexpected("Radius", call, line); }

// Writes the record's lines to fd; false when a line could not be written whole.
bool write_lines(FILE *f, const radius_config *c)
{
    if (std::fprintf(f, "vendor-id %d\n", c->vendor_id) <= 0)
        return false;
    // The second bound keeps a record whose count exceeds the array from being read past its end.
    for (int i = 0; i < c->count && i < RADIUS_MAX_SERVERS; i++) {
        const radius_server &s = c->servers[i];
        char addr[INET_ADDRSTRLEN] = "";
        struct in_addr a = {s.address};
        inet_ntop(AF_INET, &a, addr, sizeof addr);
        if (std::fprintf(f, "server %s %d %s %d %d\n", addr, s.port, s.secret, s.attempts, s.timeout) <= 0)
            return false;
    }
    // stdio buffers the lines, so a full disk may show only at the flush. It also hands the data
    // to the kernel before the caller's fsync.
    return std::fflush(f) == 0;
}

// The hooks store into the first server once the instance is ready, then rewrite the file.
template <typename F>
int update_and_write(ENTITY_ID id, F &&change)
{
    // Until the instance is ready a set succeeds without touching record or file; RADIUS_init
    // later reads the values itself and writes them together.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    std::lock_guard<std::mutex> lock(config_mutex);
    // The change goes into a copy, and config takes it only after the file is written. When the
    // write fails, the record still matches the old file and the setter returns ERROR. The mutex
    // is not recursive, so change must not call another setter.
    radius_config next = config;
    change(next);
    if (RADIUS_write_config(&next) != OK)
        return ERROR;
    config = next;
    return OK;
}

int server_address_set(ENTITY_ID id, int, uint32_t value)
{
    // The parameter is in host order and the record in network order, which inet_ntop expects:
    // 0x0A000005 is written as 10.0.0.5.
    return update_and_write(id, [value](radius_config &c) { c.servers[0].address = htonl(value); });
}
int server_port_set(ENTITY_ID id, int, uint32_t value)
{
    return update_and_write(id, [value](radius_config &c) { c.servers[0].port = int32_t(value); });
}
int attempts_set(ENTITY_ID id, int, uint32_t value)
{
    return update_and_write(id, [value](radius_config &c) { c.servers[0].attempts = int32_t(value); });
}
int timeout_set(ENTITY_ID id, int, uint32_t value)
{
    return update_and_write(id, [value](radius_config &c) { c.servers[0].timeout = int32_t(value); });
}
int vendor_id_set(ENTITY_ID id, int, uint32_t value)
{
    return update_and_write(id, [value](radius_config &c) { c.vendor_id = int32_t(value); });
}

// Copies at most 64 characters of a secret.
void copy_secret(char *dst, int len, const void *data)
{
    // len may count the terminator, so up to 65 bytes are taken; the last line then forces byte 64
    // to NUL. A 65-character text keeps its first 64, and a shorter one is ended by the zero fill.
    int n = len < RADIUS_SECRET_MAX + 1 ? len : RADIUS_SECRET_MAX + 1;
    // The 68 is the size of radius_server::secret and must change with it.
    std::memset(dst, 0, 68);
    if (data != nullptr && n > 0)
        std::memcpy(dst, data, size_t(n));
    dst[RADIUS_SECRET_MAX] = '\0';
}

int secret_set(ENTITY_ID id, int, int len, const void *data)
{
    // Capturing the bare pointer is enough because the lambda runs before update_and_write
    // returns.
    return update_and_write(id, [len, data](radius_config &c) { copy_secret(c.servers[0].secret, len, data); });
}

// The file is blank-separated: a secret with a blank, a control character or the comment
// mark would change how the line reads back.
int secret_test(ENTITY_ID, int, int len, const void *data)
{
    // Unsigned bytes keep values from 0x80 up from comparing as negative, which would make them
    // fail the test against a blank.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (p == nullptr || len <= 0)
        return ERROR;
    int n = 0;
    for (; n < len && p[n] != '\0'; n++)
        if (p[n] <= ' ' || p[n] == 0x7f || p[n] == '#')
            return ERROR;
    return n > 0 ? OK : ERROR;
}

// Fills the record from the stored parameters and writes the file once. The parameters are read
// into locals first, so a failed read leaves the record's server fields and vendor id as they
// were.
int RADIUS_init(ENTITY_ID id)
{
    std::lock_guard<std::mutex> lock(config_mutex);
    // Only the first server slot is managed through parameters, so the file gets one server line.
    config.count = 1;
    // On an extension board RADIUS is switched off and no file is written. The set asks for hooks
    // while config_mutex is held; this works because admin_desc has no hook. One that went through
    // update_and_write would block here once the instance is ready.
    if (IDC_BOARD_IsXcExtension() == 1) {
        if (DM_IntSetByName(id, "radius-admin", 0, DISABLE, DO_MEM | DO_HOOK | DO_NOTIFY) != OK)
            return unexpected("DM_IntSetByName(id, RADIUS_ADMIN, 0, DISABLE)", __LINE__);
        return OK;
    }
    uint32_t vendor = 0, address = 0, port = 0, attempts = 0, timeout = 0;
    char secret[RADIUS_SECRET_MAX + 2] = "";
    if (DM_IntGetByName(id, "vendor-id", 0, &vendor, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, VENDOR_ID)", __LINE__);
    if (DM_IntGetByName(id, "server-ip-address", 0, &address, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SERVER_IP_ADDRESS)", __LINE__);
    if (DM_IntGetByName(id, "server-port", 0, &port, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SERVER_PORT)", __LINE__);
    if (DM_BufferGetByName(id, "server-shared-secret", 0, sizeof secret, secret, DO_DEF) != OK)
        return unexpected("DM_BufferGetByName(id, SERVER_SHARED_SECRET)", __LINE__);
    if (DM_IntGetByName(id, "server-request-attempts", 0, &attempts, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SERVER_REQUEST_ATTEMPTS)", __LINE__);
    if (DM_IntGetByName(id, "server-timeout", 0, &timeout, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(id, SERVER_TIMEOUT)", __LINE__);
    config.vendor_id = int32_t(vendor);
    radius_server &s = config.servers[0];
    s.address = htonl(address);
    s.port = int32_t(port);
    copy_secret(s.secret, sizeof secret, secret);
    s.attempts = int32_t(attempts);
    s.timeout = int32_t(timeout);
    return RADIUS_write_config(&config);
}

// The secret is never shown: views give a fixed mask, a set takes the text.
int secret_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param)
{
    if (dir == TO_INT)
        return DM_BufferStringViewer(dir, text, value, len, index, param);
    // Eight asterisks and the terminator need 9 bytes.
    if (len < 9)
        return ERROR;
    std::snprintf(text, size_t(len), "%s", "********");
    return OK;
}

const char *const admin_names[] = {"enable", "disable"};

// Shared by radius-admin, debug and root-radius-enabled, so a change here affects all three. With
// no setter attached, changing one of them does not rewrite the file.
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 3, 2, 3, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC address_desc = {server_address_set, nullptr, nullptr, 0, 0, 0xFFFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC port_desc = {server_port_set, nullptr, nullptr, 1812, 1, 65535, 0, 0, nullptr, 0, nullptr};
// A text one longer than the file takes is accepted and cut to its first 64 characters.
const char secret_default[RADIUS_SECRET_MAX + 2] = "NA";
// The size of 66 equals the buffer RADIUS_init passes to DM_BufferGetByName; change both together.
const DM_BUFFER_DESC secret_desc = {RADIUS_SECRET_MAX + 2, secret_set, nullptr, secret_test, secret_default, 0,
                                    nullptr};
const DM_INT_DESC attempts_desc = {attempts_set, nullptr, nullptr, 3, 1, 10, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC timeout_desc = {timeout_set, nullptr, nullptr, 5, 3, 30, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC vendor_desc = {vendor_id_set, nullptr, nullptr, VENDOR_ID_DEFAULT, 0, 999999, 0, 0, nullptr, 0,
                                 nullptr};

const MK_PARAM params[] = {
    MK_Int("radius-admin", "Whether authentication should occur against RADIUS", PARAM_PERSISTANCE, ADMIN_LVL,
           &admin_desc),
    MK_Viewer(MK_Int("server-ip-address", "The IPv4 address of the server", PARAM_PERSISTANCE, ADMIN_LVL,
                     &address_desc),
              DM_ip_viewer),
    MK_Int("server-port", "The UDP port address of the RADIUS server", PARAM_PERSISTANCE, ADMIN_LVL, &port_desc),
    MK_Secret(MK_Viewer(MK_Text("server-shared-secret",
                                "The RADIUS server shared secret (must be set at server as well)",
                                PARAM_PERSISTANCE, ADMIN_LVL, &secret_desc),
                        secret_viewer)),
    MK_Int("server-request-attempts", "Number of times to send authentication requests before giving up",
           PARAM_PERSISTANCE, ADMIN_LVL, &attempts_desc),
    MK_Int("server-timeout",
           "Number of seconds between sending authentication request and either retransmitting or giving up",
           PARAM_PERSISTANCE, ADMIN_LVL, &timeout_desc),
    MK_Int("vendor-id", "The value of the vendor ID in the vendor specific TLV received from the server",
           PARAM_PERSISTANCE, RO_LVL, &vendor_desc),
    MK_Int("debug", "Whether RADIUS PAM module outputs debug messages", PARAM_PERSISTANCE, INTERNAL_LVL,
           &admin_desc),
    MK_Int("root-radius-enabled",
           "When disabled, RADIUS authentication is bypassed for root (only local authentication)",
           PARAM_PERSISTANCE, INTERNAL_LVL, &admin_desc),
};

// One line of the file read into the record; false ends the reading.
bool read_line(const char *line, radius_config *c)
{
    while (*line == ' ' || *line == '\t')
        line++;
    // fgets keeps the line end, so a blank line arrives as "\n" and must be skipped here, or it
    // would end the reading.
    if (*line == '\0' || *line == '\n' || *line == '\r' || *line == '#')
        return true;
    int vendor = 0;
    if (std::strncmp(line, "vendor-id", 9) == 0) {
        if (std::sscanf(line, "vendor-id %d", &vendor) == 1)
            c->vendor_id = vendor;
        // A vendor-id line without a number is passed over, and the earlier value stays.
        return true;
    }
    // A seventeenth server line ends the reading before the index can leave the array.
    if (std::strncmp(line, "server", 6) != 0 || c->count >= RADIUS_MAX_SERVERS)
        return false;
    char addr[33] = "";
    radius_server &s = c->servers[c->count++];
    std::sscanf(line, "server %32s %d %64s %d %d", addr, &s.port, s.secret, &s.attempts, &s.timeout);
    struct in_addr a = {};
    bool valid = inet_pton(AF_INET, addr, &a) == 1 && s.port >= 1 && s.port <= 65534;
    s.address = a.s_addr;
    return valid;
}

// The lines the file would get.
bool render(const radius_config *c, std::string *text)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (f == nullptr)
        return false;
    bool ok = write_lines(f, c);
    // Closing comes first in the expression so that it happens even after a failed write. It also
    // finalises buf and len, which must not be used earlier.
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        text->assign(buf, len);
    // open_memstream leaves the buffer to the caller, on failure too.
    std::free(buf);
    return ok;
}

}  // namespace

int RADIUS_write_config(const radius_config *c)
{
    if (c == nullptr)
        return ERROR;
    std::string target = unit_path(RADIUS_CONF_FILE);
    std::string text;
    // A file that already has this content and mode is left alone, sparing the flash or disk a
    // rewrite. If rendering fails, the normal write below is tried and reports its own error.
    if (render(c, &text) && util_file_holds(target, text, 0600))
        return OK;
    std::string dir = target.substr(0, target.rfind('/'));
    if (unit_mkdirs(dir) != 0) {
        log_err("RADIUS_write_config: cannot make %s", dir.c_str());
        return ERROR;
    }
    // Written beside the file, private from the start, and renamed over it only when whole.
    std::string tmp = target + ".XXXXXX";
    // mkstemp replaces the X characters in place, so tmp then names the real file for the rename
    // and unlink. Staying in the target's directory keeps both on one filesystem, which rename
    // needs.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        log_err("RADIUS_write_config: cannot create %s, errno %d", tmp.c_str(), errno);
        return ERROR;
    }
    fchmod(fd, 0600);
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        // A failed fdopen does not take over the descriptor; after a successful one, fclose closes
        // it.
        close(fd);
        unlink(tmp.c_str());
        return ERROR;
    }
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // an incomplete file.
    bool ok = write_lines(f, c) && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0) {
        log_err("RADIUS_write_config: cannot write %s", target.c_str());
        unlink(tmp.c_str());
        return ERROR;
    }
    util_sync_files({RADIUS_CONF_FILE});
    return OK;
}

int RADIUS_read_config(radius_config *c)
{
    if (c == nullptr)
        return ERROR;
    // read_line relies on this clearing: it appends at count and treats zero as a missing field.
    std::memset(c, 0, sizeof *c);
    FILE *f = std::fopen(unit_path(RADIUS_CONF_FILE).c_str(), "re");
    if (f == nullptr)
        return ERROR;
    // The lock is advisory and RADIUS_write_config does not take it. A reader is still consistent,
    // because the rename leaves an already opened file unchanged.
    if (flock(fileno(f), LOCK_EX) != 0) {
        std::fclose(f);
        return ERROR;
    }
    // The longest line write_lines can produce is 124 characters, with a 64-character secret and
    // three 11-character numbers. Longer lines would be read in pieces.
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (!read_line(line, c))
            break;
    flock(fileno(f), LOCK_UN);
    std::fclose(f);
    // Stopping at a bad line still returns OK with what was read before it, and an empty file
    // gives OK with count 0.
    return OK;
}

int RADIUS_create_entity()
{
    // Registers RADIUS_init and the parameter table under the type name; this has to come before
    // RADIUS_create_instance, which refers to the type by that name.
    return MK_CreateType({RADIUS, "radius management", RADIUS_init, nullptr, nullptr, nullptr}, {{params}});
}

int RADIUS_create_instance(ENTITY_ID parent) { return DM_CreateInstance(RADIUS, parent, 0); }
