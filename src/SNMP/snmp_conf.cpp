// The agents' configuration files: each operation builds the lines of one directive family
// for the SNMP mode and replaces that family in "/etc/snmp/snmpd.conf" (or the trap proxy's
// "/etc/snmp/snmptrapd.conf"), leaving every other line as it stands. Every rewrite of a
// file holds that file's lock, so the families and the rwuser line never interleave.
#include "SNMP/snmp.h"

#include "Networking/ip_address.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const SNMP_CONF_FILE = "/etc/snmp/snmpd.conf";
// The master agent's socket for the sub-agents, in a folder of the agents' own.
const char *const SNMP_AGENTX_SOCKET = "/var/agentx/master";
const char *const SNMP_TRAP_CONF_FILE = "/etc/snmp/snmptrapd.conf";
const char *const IP_ENTITY = "/management/networking/ip-address";
const char *const FLOATING_IP = "/management/networking/floating-ip-address/floating-ip";
// A request is mapped from its community to a security name by "com2sec", from there to a group by
// "group", and to its rights by "access". com2sec_lines, group_lines and access_lines must
// therefore form these names alike, with _n added for slot n in mode 1.
const char *const RO_SEC = "NB-40-Sec-Ro", *const RW_SEC = "NB-40-Sec-Rw";
const char *const RO_GROUP = "NB-40-Ro-Group", *const RW_GROUP = "NB-40-Rw-Group";
constexpr int SLOTS = 6;

using Lines = std::vector<std::string>;

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the text at 511 characters, so a directive line has to fit in that.
std::string fmt(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

std::string sfx(const char *name, int n) { return fmt("%s_%d", name, n); }

std::string dotted(uint32_t a)
{
    return fmt("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Slots 1 and 2 make pair 12, 3 and 4 pair 34, 5 and 6 pair 56.
int pair_of(int n) { return n % 2 != 0 ? 11 * n + 1 : 11 * n - 10; }

// The internal address of slot n; above 100 the address of a slot pair.
std::string slot_ip(int n) { return dotted(IP_ADDRESS_GetSlotInternalIp(n)); }
std::string slot_net(int n) { return dotted(IP_ADDRESS_GetSlotInternalIp(n) & 0xFFFFFF00u) + "/24"; }

// The file exists (mode 0600: it holds communities) so that its lock can be taken.
int ensure_file(const char *fixed)
{
    std::string path = unit_path(fixed);
    // No O_TRUNC, so an existing file keeps its content; the mode counts only for a newly created
    // file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return ERROR;
    ::close(fd);
    return OK;
}

// The file's tag lines as they stand (a line that begins with the tag after white space, or
// with "#" and the tag), without their leading white space.
Lines current_family(const char *tag, const char *file)
{
    Lines out;
    std::string path = unit_path(file);
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return out;
    char line[8192];
    size_t n = std::strlen(tag);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        const char *text = line + std::strspn(line, " \t");
        // Only the beginning is compared, so no family's tag may be the start of another's. A
        // commented line keeps its "#", which is the form write_family compares with.
        if (std::strncmp(text, tag, n) == 0 || (line[0] == '#' && std::strncmp(line + 1, tag, n) == 0))
            out.push_back(text);
    }
    std::fclose(f);
    return out;
}

// Replaces (or with no lines and comment set/clear, comments or uncomments) the family under
// the file's lock; 0 when tag lines were found or appended.
int write_family(const char *tag, const Lines *lines, const char *file, int comment, const char *what)
{
    if (ensure_file(file) != OK) {
        log_err("Version_Set: SNMP build \"%s\" tag failed", what);
        return ERROR;
    }
    int fd = util_flock(file);
    if (fd == -1) {
        DM_CHECK_LINE("fd == -1");
        return ERROR;
    }
    int res;
    Lines wanted;
    // The lines as they would read in the file, needed only for the comparison; replace_tag_lines
    // gets the plain lines and the comment flag instead.
    if (lines != nullptr)
        for (const std::string &l : *lines)
            wanted.push_back((comment ? "#" : "") + l);
    // A family that already reads as wanted is left alone (a start then rewrites nothing).
    if (lines != nullptr && !wanted.empty() && current_family(tag, file) == wanted) {
        res = 1;
    } else if (lines == nullptr) {
        res = set_tag_comment(tag, file, comment);
    } else {
        std::vector<const char *> texts;
        for (const std::string &l : *lines)
            texts.push_back(l.c_str());
        res = replace_tag_lines(tag, texts.data(), int(texts.size()), file, comment);
    }
    util_funlock(file, fd);
    // With lines to write, a result below 1 is a failure. Without them 0 is fine: a file that has
    // no proxy line has nothing to comment out, and only a negative result counts.
    if (res < 1 && lines != nullptr) {
        log_err("Version_Set: SNMP build \"%s\" tag failed", what);
        return ERROR;
    }
    return res < 0 ? ERROR : OK;
}

}  // namespace

// Takes the first line that starts with the key and a blank, and returns the word after it. A file
// that cannot be opened, an unknown key and a missing value all give an empty string, which
// context() treats as not set.
std::string SNMP_secret(const char *key)
{
    std::string path = unit_path(SNMP_SECRETS_FILE);
    FILE *f = std::fopen(path.c_str(), "re");
    std::string value;
    if (f == nullptr)
        return value;
    char line[256];
    size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The blank keeps a key from matching a longer one that begins with it. line[n] can be
        // read because the n characters before it were equal to the key.
        if (std::strncmp(line, key, n) == 0 && (line[n] == ' ' || line[n] == '\t')) {
            char *v = line + n + std::strspn(line + n, " \t");
            v[std::strcspn(v, " \t\r\n")] = '\0';
            value = v;
            break;
        }
    }
    explicit_bzero(line, sizeof line);
    std::fclose(f);
    return value;
}

namespace {

// Filled by context() at the start of an operation and then only read by the builders. The two
// communities stay empty in mode 0, which does not use them.
struct Ctx {
    int mode = 0, S = 0;
    std::string pe, pq;  // internal read and write communities
};

int context(Ctx *c)
{
    c->mode = SNMP_mode();
    c->S = SNMP_modeSlotID();
    if (c->mode == 0)
        return OK;
    c->pe = SNMP_secret("internal-read-community");
    c->pq = SNMP_secret("internal-write-community");
    // An empty value must stop the build: with slot 3 the directives would otherwise carry "_3" as
    // their whole community.
    if (c->pe.empty() || c->pq.empty()) {
        log_err("SNMP: the internal communities of the shelf are not set (/etc/qomd/snmp_secrets)");
        return ERROR;
    }
    return OK;
}

// A given text wins, even an empty one; only a null pointer makes it read the stored parameter. On
// failure *out stays as it was.
int read_community(const char *name, const char *given, std::string *out)
{
    if (given != nullptr) {
        *out = given;
        return OK;
    }
    char text[33] = "";
    if (DM_BufferGetByName(SNMP_instance(), name, 0, 32, text, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_BufferGetByName (snmpID, SNMP_COMMUNITY, 0, SNMP_COMMUNITY_SIZE, "
                                        "community, DO_DEF)", __LINE__);
    text[32] = '\0';
    *out = text;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Builders

Lines group_lines(const Ctx &c)
{
    // Mode 0 gives 5 lines. Mode 1 gives 5 for each of the 6 slots and the two plain v2c lines at
    // the end, 32 in all. Mode 2 gives just those two, which serve the security names of
    // extension_com2sec.
    Lines l;
    auto five = [&](const std::string &rog, const std::string &ros, const std::string &rwg, const std::string &rws) {
        l.push_back(fmt("group %s v1 %s", rog.c_str(), ros.c_str()));
        l.push_back(fmt("group %s v1 %s", rwg.c_str(), rws.c_str()));
        l.push_back(fmt("group %s v2c %s", rog.c_str(), ros.c_str()));
        l.push_back(fmt("group %s v2c %s", rwg.c_str(), rws.c_str()));
        l.push_back(fmt("group %s usm %s", rwg.c_str(), rws.c_str()));
    };
    if (c.mode == 0) {
        five(RO_GROUP, RO_SEC, RW_GROUP, RW_SEC);
        return l;
    }
    if (c.mode == 1)
        for (int k = 1; k <= SLOTS; k++)
            five(sfx(RO_GROUP, k), sfx(RO_SEC, k), sfx(RW_GROUP, k), sfx(RW_SEC, k));
    l.push_back(fmt("group %s v2c %s", RO_GROUP, RO_SEC));
    l.push_back(fmt("group %s v2c %s", RW_GROUP, RW_SEC));
    return l;
}

// Admits the internal communities under the unit's own slot and pair number: for slot 3 they end
// in _3 and _34. proxy_lines sends its requests on with communities of this form, so the two must
// stay alike.
void extension_com2sec(const Ctx &c, Lines *l)
{
    const char *f = "com2sec %s 192.0.2.0/24 %s_%d";
    l->push_back(fmt(f, RO_SEC, c.pe.c_str(), c.S));
    l->push_back(fmt(f, RW_SEC, c.pq.c_str(), c.S));
    l->push_back(fmt(f, RO_SEC, c.pe.c_str(), pair_of(c.S)));
    l->push_back(fmt(f, RW_SEC, c.pq.c_str(), pair_of(c.S)));
}

// The addresses are read before the mode is looked at, so a failed read is an error in every mode
// and leaves the list untouched. Mode 0 then needs just the two plain communities, mode 2 only the
// internal ones, and mode 1 the whole set per slot and pair.
int com2sec_lines(const Ctx &c, const std::string &ro, const std::string &rw, Lines *l)
{
    ENTITY_ID ip_id = 0;
    uint32_t own = 0, ip[SLOTS + 1] = {};
    if (DM_EntityFind(IP_ENTITY, &ip_id) != OK) {
        log_err("SNMP_BuildMasterDirectives: fail to get %s entityID.", IP_ENTITY);
        log_err("SNMP_BuildMasterDirectives: exit wit error.");
        return ERROR;
    }
    if (DM_IntGetByName(ip_id, "ip-address", 0, &own, DO_DEF) != OK) {
        log_err("SNMP_BuildMasterDirectives: fail to get managment IP Address.");
        log_err("SNMP_BuildMasterDirectives: exit wit error.");
        return ERROR;
    }
    for (int n = 1; n <= SLOTS; n++)
        if (DM_IntGetByName(ip_id, "slots-ip-address", n, &ip[n], DO_DEF) != OK) {
            log_err("SNMP_BuildMasterDirectives: fail to get %s for slot %d.", "slots-ip-address", n);
            log_err("SNMP_BuildMasterDirectives: exit wit error.");
            return ERROR;
        }
    // Index 0 stands for the unit as a whole: communities without a number, the security name of
    // the own slot, and the address of slot 1.
    ip[0] = ip[1];
    if (c.mode == 0) {
        l->push_back(fmt("com2sec %s default %s", RO_SEC, ro.c_str()));
        l->push_back(fmt("com2sec %s default %s", RW_SEC, rw.c_str()));
        return OK;
    }
    if (c.mode == 2) {
        extension_com2sec(c, l);
        return OK;
    }
    // Format A: context, security name, community, address part.
    auto A = [&](const std::string &ctx, const std::string &sec, const std::string &comm, const std::string &addr) {
        l->push_back(fmt("com2sec %s%s default %s %s", ctx.c_str(), sec.c_str(), comm.c_str(), addr.c_str()));
    };
    auto B = [&](const std::string &ctx, const std::string &sec, const std::string &comm) {
        l->push_back(fmt("com2sec %s%s default %s", ctx.c_str(), sec.c_str(), comm.c_str()));
    };
    // Ends in a blank, so that it can stand straight before the security name or be replaced by an
    // empty text when no context is needed. The context names must equal those in access_lines and
    // proxy_lines.
    auto cn = [](const std::string &internal, int n) { return fmt("-Cn %s_shelf_%d ", internal.c_str(), n); };
    auto addr32 = [](uint32_t a) { return dotted(a) + "/32"; };
    // With own slot 1 and s = 3, security name _3 is given to the read community with _3 in
    // context shelf_3, to the one with _34 in context shelf_34 and, if slot 3 has an address, to
    // the plain community with that address. The write communities follow the same pattern.
    for (int s = SLOTS; s >= 0; s--) {
        // The own slot and index 0 need no context, since this agent answers for them itself;
        // another slot gets the context that a proxy line forwards.
        bool other = s > 0 && s != c.S;
        int sec_n = s > 0 ? s : c.S;
        std::string a = ip[s] != 0 ? addr32(ip[s]) : "";
        A(other ? cn(c.pe, s) : "", sfx(RO_SEC, sec_n), s > 0 ? sfx(ro.c_str(), s) : ro, a);
        A(other ? cn(c.pq, s) : "", sfx(RW_SEC, sec_n), s > 0 ? sfx(rw.c_str(), s) : rw, a);
        // An odd slot also brings its pair: 1 gives 12, 3 gives 34, 5 gives 56. Pair 12 counts as
        // the unit's own, so it has no context and takes the security name of the own slot.
        if (s % 2 == 1) {
            int q = 11 * s + 1;
            bool ctx = s > 2 && s != c.S;
            int sec = s > 2 ? s : c.S;
            B(ctx ? cn(c.pe, q) : "", sfx(RO_SEC, sec), sfx(ro.c_str(), q));
            B(ctx ? cn(c.pq, q) : "", sfx(RW_SEC, sec), sfx(rw.c_str(), q));
        }
        if (s > 0 && ip[s] != 0) {
            A(s != c.S ? cn(c.pe, s) : "", sfx(RO_SEC, s), ro, addr32(ip[s]));
            A(s != c.S ? cn(c.pq, s) : "", sfx(RW_SEC, s), rw, addr32(ip[s]));
        }
    }
    if (SNMP_floating() && ip[1] != 0) {
        uint32_t floating = 0;
        if (DM_IntGet(FLOATING_IP, &floating, DO_DEF) != OK)
            log_err("SNMP_BuildMasterDirectives: fail to get %s.", FLOATING_IP);
        A("", sfx(RO_SEC, c.S), ro, addr32(floating));
        A("", sfx(RW_SEC, c.S), rw, addr32(floating));
    }
    // If the own address is that of slot 1, the round for index 0 has already written these lines.
    if (ip[1] != 0 && ip[1] != own) {
        A("", sfx(RO_SEC, c.S), ro, addr32(own));
        A("", sfx(RW_SEC, c.S), rw, addr32(own));
    }
    extension_com2sec(c, l);
    return OK;
}

// v picks the version that gets rights. The v1 and v2c lines of the numbered groups, and those of
// mode 0, are both written, the version not chosen with "none" for its views; with v = 3 that
// holds for both. Mode 2 does not look at v.
Lines access_lines(const Ctx &c, int v)
{
    Lines l;
    const char *r1 = v == 1 ? "all" : "none", *r2 = v == 2 ? "all" : "none";
    if (c.mode == 2) {
        l.push_back(fmt("access %s \"\" v2c noauth exact %s %s %s", RO_GROUP, "all", "all", "all"));
        l.push_back(fmt("access %s \"\" v2c noauth exact %s %s %s", RW_GROUP, "all", "all", "all"));
        return l;
    }
    if (c.mode == 0) {
        l.push_back(fmt("access %s \"\" v1 noauth exact %s %s %s", RO_GROUP, r1, "none", r1));
        l.push_back(fmt("access %s \"\" v1 noauth exact %s %s %s", RW_GROUP, r1, r1, r1));
        l.push_back(fmt("access %s \"\" v2c noauth exact %s %s %s", RO_GROUP, r2, "none", r2));
        l.push_back(fmt("access %s \"\" v2c noauth exact %s %s %s", RW_GROUP, r2, r2, r2));
        l.push_back(fmt("access %s \"\" usm noauth exact %s %s %s", RW_GROUP, "all", "all", v == 3 ? "all" : "none"));
        return l;
    }
    // k selects the group and ctx_n the context. With k = 3 and ctx_n = 34, group _3 gets the
    // context of the pair, because com2sec_lines puts pair 34 under security name _3. For the own
    // slot the context is empty whatever ctx_n says.
    auto four = [&](int k, int ctx_n) {
        std::string ro_ctx = k == c.S ? "\"\"" : fmt("%s_shelf_%d", c.pe.c_str(), ctx_n);
        std::string rw_ctx = k == c.S ? "\"\"" : fmt("%s_shelf_%d", c.pq.c_str(), ctx_n);
        std::string rog = sfx(RO_GROUP, k), rwg = sfx(RW_GROUP, k);
        l.push_back(fmt("access %s %s v1 noauth %s %s %s %s", rog.c_str(), ro_ctx.c_str(), "exact", r1, "none", r1));
        l.push_back(fmt("access %s %s v1 noauth %s %s %s %s", rwg.c_str(), rw_ctx.c_str(), "exact", r1, r1, r1));
        l.push_back(fmt("access %s %s v2c noauth %s %s %s %s", rog.c_str(), ro_ctx.c_str(), "exact", r2, "none", r2));
        l.push_back(fmt("access %s %s v2c noauth %s %s %s %s", rwg.c_str(), rw_ctx.c_str(), "exact", r2, r2, r2));
    };
    // These contexts have no community in front, for example shelf_34; proxy_lines has separate
    // lines for this form.
    auto usm = [&](int k, int ctx_n) {
        l.push_back(fmt("access %s %s usm noauth %s %s %s %s", sfx(RW_GROUP, k).c_str(), fmt("shelf_%d", ctx_n).c_str(),
                        "exact", "all", "all", "all"));
    };
    for (int k = 1; k <= SLOTS; k++) {
        four(k, k);
        usm(k, k);
        if (k == 1) {
            // The v1 and v2c lines of the own slot have an empty context and so cover pair 12
            // already; only the usm context needs a line of its own.
            usm(c.S, 12);
        } else if (k == 3 || k == 5) {
            four(k, 11 * k + 1);
            usm(k, 11 * k + 1);
        }
    }
    l.push_back(fmt("access %s \"\" v2c noauth exact %s %s %s", RO_GROUP, "all", "all", "all"));
    l.push_back(fmt("access %s \"\" v2c noauth exact %s %s %s", RW_GROUP, "all", "all", "all"));
    return l;
}

// Hands requests for the contexts of other slots on to the agents there. With own slot 1 there are
// sets for slots 2 to 6 and for pairs 34 and 56: seven times six, 42 lines.
Lines proxy_lines(const Ctx &c)
{
    Lines l;
    // Three contexts, each for two subtrees. The community sent on ends in n, which is what
    // extension_com2sec admits on the unit of that slot or pair.
    auto six = [&](int n, const std::string &addr) {
        for (const std::string *internal : {&c.pe, &c.pq})
            for (const char *tail : {".1.3", ".1.0"})
                l.push_back(fmt("proxy -Cn %s_shelf_%d -v2c -c %s_%d %s:161 %s", internal->c_str(), n,
                                internal->c_str(), n, addr.c_str(), tail));
        for (const char *tail : {".1.3", ".1.0"})
            l.push_back(fmt("proxy -Cn shelf_%d -v2c -c %s_%d %s:161 %s", n, c.pq.c_str(), n, addr.c_str(), tail));
    };
    for (int n = 1; n <= SLOTS; n++) {
        // Steps over the own slot, so that nothing is forwarded back to this agent. With own slot
        // 6, n becomes 7 and the next test ends the loop.
        if (n == c.S)
            n++;
        if (n > SLOTS)
            break;
        six(n, slot_ip(n));
        // Integer division gives the number for the pair's address: n = 3 gives 102 and n = 5
        // gives 103. Pair 12 has no set, as it is the own one.
        if (n > 2 && n % 2 == 1)
            six(11 * n + 1, slot_ip(101 + n / 2));
    }
    return l;
}

struct Manager {
    uint32_t address = 0, port = 162, severity = 63, heartbeat = 0, admin = 2;
    std::string community, clli;
};

// Ends at the first failed read with *out partly filled, so the caller must not use it then.
int read_manager(int m, Manager *out)
{
    ENTITY_ID id = SNMP_instance();
    char comm[33] = "", clli[101] = "";
    if (DM_BufferGetByName(id, "trap-clli", m, 100, clli, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_BufferGetByName(snmpID, SNMP_TRAP_CLLI, i, SNMP_CLLI_SIZE, clli, DO_DEF)",
                                __LINE__);
    if (DM_IntGetByName(id, "trap-severity-filter", m, &out->severity, DO_DEF) != OK ||
        DM_IntGetByName(id, "trap-heartbeat", m, &out->heartbeat, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_IntGetByName (snmpID, SNMP_TRAP_FILTER, i, &filter, DO_DEF)", __LINE__);
    if (DM_BufferGetByName(id, "trap-community", m, 32, comm, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_BufferGetByName(snmpID, SNMP_TRAP_COMMUNITY, i, 32, comm, DO_DEF)",
                                __LINE__);
    if (DM_IntGetByName(id, "trap-manager", m, &out->address, DO_DEF) != OK ||
        DM_IntGetByName(id, "trap-port", m, &out->port, DO_DEF) != OK ||
        DM_IntGetByName(id, "trap-admin", m, &out->admin, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_IntGetByName (snmpID, SNMP_TRAP_MANAGER, i, &ip, DO_DEF)", __LINE__);
    comm[32] = clli[100] = '\0';
    out->community = comm;
    out->clli = clli;
    return OK;
}

// trapsink (kind 1) or trap2sink (kind 2) lines of the four managers.
int trap_sink(const Ctx &c, int kind, const Manager *mg, int commented)
{
    Lines l;
    const char *tag = kind == 1 ? "trapsink" : "trap2sink";
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++) {
        // Mode 0 sends straight to the managers. The other modes send to slots 1 and 2 on port
        // 162, where the trap proxy's forward lines lead on to the managers; entries 3 and 4 carry
        // a zero address, so the family still has four lines.
        if (c.mode == 0) {
            std::string a = dotted(mg[m].address);
            l.push_back(kind == 1 ? fmt("trapsink %s %s %u", a.c_str(), mg[m].community.c_str(), mg[m].port)
                                  : fmt("trap2sink %s:%u %s", a.c_str(), mg[m].port, mg[m].community.c_str()));
        } else {
            std::string a = m <= 2 ? slot_ip(m) : "0.0.0.0";
            l.push_back(kind == 1 ? fmt("trapsink %s %s_%d 162", a.c_str(), c.pe.c_str(), c.S)
                                  : fmt("trap2sink %s:162 %s_%d", a.c_str(), c.pe.c_str(), c.S));
        }
    }
    if (write_family(tag, &l, SNMP_CONF_FILE, commented, tag) != OK) {
        log_err("Version_Set: SNMP build trap \"%s\" tag failed", tag);
        return ERROR;
    }
    return OK;
}

// A version from 1 to 3 is used as given; any other value asks for the stored one.
int stored_version(int version, int *out)
{
    if (version >= 1 && version <= 3) {
        *out = version;
        return OK;
    }
    uint32_t v = 1;
    if (DM_IntGetByName(SNMP_instance(), "version", 0, &v, DO_DEF) != OK)
        return MK_LogUnexpected("SNMP", "DM_IntGetByName (snmpID, SNMP_VERSION, 0, &new_ver, DO_DEF)", __LINE__);
    *out = int(v);
    return OK;
}

}  // namespace

// Refuses null, an empty text and characters that would split, quote or comment out a directive:
// blanks and control characters, DEL, both quotes, "#" and the backslash.
int SNMP_text_fits_directive(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    // Unsigned, because with a signed char the bytes above 0x7F would be negative and be refused
    // by the comparison with the blank.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p <= ' ' || *p == 0x7F || *p == '"' || *p == '\'' || *p == '#' || *p == '\\')
            return 0;
    return 1;
}

int SNMP_UpdateGroupTag()
{
    Ctx c;
    if (context(&c) != OK)
        return ERROR;
    Lines l = group_lines(c);
    return write_family("group", &l, SNMP_CONF_FILE, 0, "group");
}

int SNMP_UpdateAgentSockTag()
{
    // The sub-agents' socket is a file of the unit that only the agents' own account may
    // open: a TCP port on the loopback would let any local account register a sub-agent
    // and answer the managers.
    Lines sock{"agentxsocket " + unit_path(SNMP_AGENTX_SOCKET)};
    Lines perms{"agentxperms 0600 0700"};
    // The second family is written even if the first one fails, and an error of either is
    // returned.
    int err = write_family("agentxsocket", &sock, SNMP_CONF_FILE, 0, "agentxsocket");
    return write_family("agentxperms", &perms, SNMP_CONF_FILE, 0, "agentxperms") == OK ? err : ERROR;
}

int SNMP_UpdateAgentAddrTag()
{
    Lines l{"agentaddress udp:161"};
    return write_family("agentaddress", &l, SNMP_CONF_FILE, 0, "agentaddress");
}

int SNMP_UpdateMasterTag()
{
    Lines l{"master agentx"};
    return write_family("master", &l, SNMP_CONF_FILE, 0, "master");
}

int SNMP_UpdateAuthTrapEnableTag(int flag)
{
    Lines l{fmt("authtrapenable %d", flag == 1 ? 1 : 0)};
    return write_family("authtrapenable", &l, SNMP_CONF_FILE, 0, "authtrapenable");
}

int SNMP_UpdateSysObjectIdTag(const char *oid)
{
    DM_CHECK(oid == nullptr, ERROR);
    // The leading dot is added here, so oid has to come without one.
    Lines l{fmt("sysobjectid .%s", oid)};
    return write_family("sysobjectid", &l, SNMP_CONF_FILE, 0, "sysobjectid");
}

int SNMP_UpdateCom2SecTag(const char *ro, const char *rw)
{
    Ctx c;
    std::string r, w;
    Lines l;
    // The chain stops at the first failure with nothing written, so the file keeps its former
    // lines. A null community means the stored one.
    if (context(&c) != OK || read_community("read-community", ro, &r) != OK ||
        read_community("write-community", rw, &w) != OK || com2sec_lines(c, r, w, &l) != OK) {
        log_err("Version_Set: SNMP build \"%s\" tag failed", "com2sec");
        return ERROR;
    }
    return write_family("com2sec", &l, SNMP_CONF_FILE, 0, "com2sec");
}

int SNMP_UpdateAccessTag(int version, const char *, const char *)
{
    Ctx c;
    int v = 1;
    if (context(&c) != OK || stored_version(version, &v) != OK) {
        log_err("Version_Set: SNMP build \"%s\" tag failed", "access");
        return ERROR;
    }
    Lines l = access_lines(c, v);
    return write_family("access", &l, SNMP_CONF_FILE, 0, "access");
}

int SNMP_UpdateProxyTag(const char *, const char *)
{
    Ctx c;
    if (context(&c) != OK) {
        log_err("Version_Set: SNMP build \"%s\" tag failed", "proxy");
        return ERROR;
    }
    // Outside mode 1 nothing is forwarded: proxy lines left in the file are commented out rather
    // than removed.
    if (c.mode != 1)
        return write_family("proxy", nullptr, SNMP_CONF_FILE, 1, "proxy");
    Lines l = proxy_lines(c);
    return write_family("proxy", &l, SNMP_CONF_FILE, 0, "proxy");
}

// Rebuilds the lines of all four managers even if one value changes, since a family is replaced as
// a whole. Null or -1 keeps the stored value, anything else overrides it for the given manager; a
// manager number outside the range overrides nothing.
int SNMP_UpdateTrapTag(int manager, int version, int64_t address, int port, const char *community, const char *clli,
                       int severity, int heartbeat, int admin)
{
    Ctx c;
    int v = 1;
    if (context(&c) != OK || stored_version(version, &v) != OK)
        return ERROR;
    Manager mg[SNMP_TRAP_MANAGERS + 1];
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++) {
        if (read_manager(m, &mg[m]) != OK)
            return ERROR;
        if (m != manager)
            continue;
        // The parameter has 64 bits, so -1 differs from every 32-bit address, even the one with
        // all bits set.
        if (address != -1)
            mg[m].address = uint32_t(address);
        if (port != -1)
            mg[m].port = uint32_t(port);
        if (community != nullptr)
            mg[m].community = community;
        if (clli != nullptr)
            mg[m].clli = clli;
        if (severity != -1)
            mg[m].severity = uint32_t(severity);
        if (heartbeat != -1)
            mg[m].heartbeat = uint32_t(heartbeat);
        if (admin != -1)
            mg[m].admin = uint32_t(admin);
    }
    // Bit 0x80 marks a manager with a heartbeat: 0x3F becomes 0xBF, and a heartbeat of 0 takes the
    // bit out again. This has to follow the overrides, which may change either value.
    for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++)
        mg[m].severity = mg[m].heartbeat > 0 ? (mg[m].severity | 0x80) : (mg[m].severity & ~0x80u);
    // Version 1 leaves trapsink active and comments out trap2sink; any other version does the
    // reverse. Both families are rewritten each time, since the one that was active before must be
    // switched off.
    if (c.mode == 0) {
        if (trap_sink(c, 1, mg, v == 1 ? 0 : 1) != OK)
            MK_LogUnexpected("SNMP", "_SNMP_UpdateTrapTag(SNMP_V1, new_ip, new_port, new_comm, new_ver == SNMP_V1 ? "
                                     "FALSE : TRUE)", __LINE__);
        if (trap_sink(c, 2, mg, v == 1 ? 1 : 0) != OK)
            MK_LogUnexpected("SNMP", "_SNMP_UpdateTrapTag(SNMP_V2C, new_ip, new_port, new_comm, new_ver == SNMP_V1 ? "
                                     "TRUE : FALSE)", __LINE__);
    } else {
        if (trap_sink(c, 1, mg, 0) != OK)
            MK_LogUnexpected("SNMP", "_SNMP_UpdateTrapTag(SNMP_V1, new_ip, new_port, new_comm, FALSE)", __LINE__);
        if (trap_sink(c, 2, mg, 0) != OK)
            MK_LogUnexpected("SNMP", "_SNMP_UpdateTrapTag(SNMP_V2C, new_ip, new_port, new_comm, FALSE)", __LINE__);
    }
    Lines community_line{c.mode == 0 ? fmt("trapcommunity %s", mg[1].community.c_str())
                                     : fmt("trapcommunity %s_%d", c.pe.c_str(), c.S)};
    if (write_family("trapcommunity", &community_line, SNMP_CONF_FILE, 0, "trapcommunity") != OK)
        log_err("Version_Set: SNMP build trap \"trapcommunity\" tag failed");
    if (c.mode == 1) {
        Lines fw, sec;
        // A manager whose admin value is not 2 gets the "#" in the text itself, because the
        // comment flag of write_family covers the whole family.
        for (int m = 1; m <= SNMP_TRAP_MANAGERS; m++)
            fw.push_back(fmt("%sforward default %d %s_ %s \"%s\" 0x%02X %s:%u", mg[m].admin != 2 ? "#" : "", m,
                             c.pe.c_str(), mg[m].community.c_str(), mg[m].clli.c_str(), mg[m].severity,
                             dotted(mg[m].address).c_str(), mg[m].port));
        // Admits traps from the internal /24 network of the own slot. The community written by
        // trap_sink ends in the sender's slot number, so there is an entry for each slot from 1 to
        // 6 besides the plain one.
        for (int k = 0; k <= SLOTS; k++)
            sec.push_back(fmt("com2sec %s %s %s", k == 0 ? RO_SEC : sfx(RO_SEC, k).c_str(), slot_net(c.S).c_str(),
                              k == 0 ? c.pe.c_str() : sfx(c.pe.c_str(), k).c_str()));
        if (write_family("forward", &fw, SNMP_TRAP_CONF_FILE, 0, "forward") != OK)
            log_err("Version_Set: SNMP build trap \"forward\" tag failed");
        if (write_family("com2sec", &sec, SNMP_TRAP_CONF_FILE, 0, "com2sec") != OK)
            log_err("Version_Set: SNMP build trap\"com2sec\" tag failed");
    }
    // Written in every mode, unlike the two families above. It binds to the internal address of
    // the own slot, which for slots 1 and 2 is the target that trap_sink writes.
    Lines agent{fmt("agentaddress udp:%s:162", slot_ip(c.S).c_str())};
    if (write_family("agentaddress", &agent, SNMP_TRAP_CONF_FILE, 0, "agentaddress") != OK) {
        log_err("Version_Set: SNMP build trap\"agentaddress\" tag failed");
        return ERROR;
    }
    return OK;
}

// Handles a single line instead of a family: the first rwuser line is replaced in place if it
// reads differently, and one is appended if there is none.
int SNMP_conf_update(const char *user, const char *word)
{
    DM_CHECK(user == nullptr || word == nullptr || !SNMP_text_fits_directive(user), ERROR);
    std::string line = fmt("%s\t%s\t%s", "rwuser", user, word);
    if (ensure_file(SNMP_CONF_FILE) != OK)
        return ERROR;
    // Held from the search to the write: line_no is only a position, and another rewrite in
    // between could make it point to a different line.
    int fd = util_flock(SNMP_CONF_FILE);
    if (fd == -1) {
        DM_CHECK_LINE("fd == -1");
        return ERROR;
    }
    char found[256] = "";
    int line_no = find_line_occurrence("rwuser", found, sizeof found, 1, SNMP_CONF_FILE);
    if (line_no < 1) {
        std::string path = unit_path(SNMP_CONF_FILE);
        FILE *f = std::fopen(path.c_str(), "ae");
        if (f == nullptr) {
            DM_CHECK_LINE("config_file == NULL");
            util_funlock(SNMP_CONF_FILE, fd);
            return ERROR;
        }
        if (append_line(line.c_str(), f) != OK)
            MK_LogUnexpected("SNMP", "append_line(line, config_file)", __LINE__);
        std::fclose(f);
    } else if (std::string(found, std::strcspn(found, "\r\n")) != line &&
               replace_line(line_no, line.c_str(), SNMP_CONF_FILE) != OK) {
        MK_LogUnexpected("SNMP", "replace_line(line_no, line, SNMP_CONF_FILE)", __LINE__);
    }
    util_funlock(SNMP_CONF_FILE, fd);
    return OK;
}
