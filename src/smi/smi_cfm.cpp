// CFM requests of the ONM daemon: maintenance domains, associations, end and intermediate
// points, continuity checks, loopback and linktrace, the linktrace and error-record caches,
// the list reads in batches and the daemon's debug flags.
#include "smi/smi_internal.h"

#include "util/bytes.h"
#include "util/log.h"

#include <algorithm>
#include <strings.h>

namespace {

constexpr int ONM = SMI_AC_ONM_MODULE;

// Builds one request. Each setter stores a field and hands that field's number to with(), or to
// text() for strings, then returns the message so that calls chain. Field and number have to stay
// paired: code that writes a field directly, such as cc_interval or sequence_no, must make its own
// with() or with2() call.
struct CfmMsg : SmiMsg<smi_cfm_msg, CfmMsg> {
    CfmMsg &bridge(const char *b) { return text(bridge_name, b, 4); }
    CfmMsg &md(const char *n) { return text(md_name, n, 0); }
    // A null name leaves the message as it is, so neither md_name nor its number 0 is set. It
    // pairs with opt_name(), which lets null through.
    CfmMsg &md_if_given(const char *n) { return n != nullptr ? md(n) : *this; }
    CfmMsg &ma(const char *n) { return text(ma_name, n, 1); }
    CfmMsg &port(const char *n) { return text(if_name, n, 5); }
    CfmMsg &domain(const char *n) { return text(domain_name, n, 8); }
    CfmMsg &vlan(int v)
    {
        // The cast loses nothing once vlan() below has held the ID to 1 - 4094, which callers do
        // before they build the message.
        vid = uint16_t(v);
        return with(2);
    }
    CfmMsg &lvl(int l)
    {
        level = uint16_t(l);
        return with(3);
    }
    // The level of the requests that leave it out when it is 0.
    CfmMsg &lvl_if_set(int l) { return l != 0 ? lvl(l) : *this; }
    CfmMsg &mep(uint32_t id)
    {
        mepid = id;
        return with(6);
    }
    CfmMsg &rmep(uint32_t id)
    {
        rmepid = id;
        return with(7);
    }
    // One field serves three uses: the list reads send the number of records wanted, the iterate
    // and error-entry calls send an index, and replies bring back a count.
    CfmMsg &entries(int n)
    {
        no_of_entries = uint16_t(n);
        return with(9);
    }
    CfmMsg &mac(const uint8_t *m)
    {
        // Reads SMI_ETHER_ADDR_LEN bytes from m, so a null has to be refused or skipped by the
        // caller first.
        std::memcpy(mac_address, m, SMI_ETHER_ADDR_LEN);
        return with(11);
    }
    CfmMsg &prio(int p)
    {
        mep_priority = uint32_t(p);
        return with(26);
    }
    CfmMsg &first(int f)
    {
        first_call = uint32_t(f);
        return with(20);
    }
};

// For requests that change something or start an action: the reply's fields are dropped and the
// caller sees just the return code of the exchange.
int send(smi_api_client *h, uint16_t type, const smi_cfm_msg &m)
{
    return smi_exchange(h, ONM, &smi_cfm_kind, type, m, [](const smi_cfm_msg &) {});
}

// For requests that bring data back: copy is given the reply and moves what it needs into the
// caller's memory. The lambdas passed here capture locals by reference, so they must not outlive
// the call.
template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_cfm_msg &m, Copy copy)
{
    return smi_exchange(h, ONM, &smi_cfm_kind, type, m, copy);
}

// An optional name: only its length is checked.
SmiCheck &opt_name(SmiCheck &c, const char *s)
{
    if (s != nullptr)
        c.length(s, SMI_CFM_NAME_SIZE);
    return c;
}
// For names that must be present. The helpers take and return the same SmiCheck, so they can be
// nested; the innermost call then runs first, which decides which error is reported when several
// arguments are bad.
SmiCheck &cfm_name(SmiCheck &c, const char *s) { return c.name(s).length(s, SMI_CFM_NAME_SIZE); }
SmiCheck &vlan(SmiCheck &c, int vid) { return c.range(vid, 1, 4094); }
// The cast is harmless for huge IDs: 4294967295 becomes -1 where long has 32 bits and stays
// 4294967295 where it has 64, and both fall outside 1 - 65535.
SmiCheck &mep_range(SmiCheck &c, uint32_t id) { return c.range(long(id), 1, 65535); }
// The bridge name of the requests that refuse a missing one with -1.
SmiCheck &bridge_or_error(SmiCheck &c, const char *b) { return c.out(b); }
// Level 0 stands for "not given" and passes unchecked. Use it together with lvl_if_set(), which
// then leaves the level out of the request.
SmiCheck &level_if_set(SmiCheck &c, int level) { return level != 0 ? c.range(level, 1, 7) : c; }
// A loopback or linktrace priority: 8 is taken though the text names 0 - 7.
SmiCheck &ping_priority(SmiCheck &c, int p)
{
    // Tested only while rc is still 0, so that an earlier failure keeps its code and no second
    // message is printed.
    if (c.rc == 0 && (p < 0 || p > 8)) {
        smi_print_range(p, 0, 7);
        c.rc = SMI_ERR_RANGE;
    }
    return c;
}

// Clears sizeof(Rec) bytes, so it suits pointers to whole records. Given a uint8_t pointer it
// would clear a single byte, which is why the byte buffers below use memset with an explicit size.
template <typename Rec> void zero(Rec *r) { std::memset(r, 0, sizeof(Rec)); }

// A request of the bridge and one record read back whole.
template <typename Rec> int record_get(smi_api_client *h, uint16_t type, const CfmMsg &m, Rec *out,
                                       Rec smi_cfm_msg::*field)
{
    // The member pointer picks which record of the reply is copied, so it has to match the record
    // number the caller marked with with(), for instance 18 with mep_info or 19 with rmep_info.
    return get(h, type, m, [&](const smi_cfm_msg &r) { *out = r.*field; });
}

// One 32-bit value of the bridge read back.
int bridge_word(smi_api_client *h, uint16_t type, const char *bridge, uint32_t *out, uint32_t smi_cfm_msg::*field)
{
    SmiCheck c(h, ONM);
    if (c.out(out).bridge(bridge).rc != 0)
        return c.rc;
    // *out is written only from the reply; it is not cleared beforehand, so callers should look at
    // the return code before using it.
    return get(h, type, CfmMsg().bridge(bridge), [&](const smi_cfm_msg &r) { *out = r.*field; });
}

// One value of the bridge set, in its range.
int bridge_value(smi_api_client *h, uint16_t type, const char *bridge, int value, uint32_t smi_cfm_msg::*field,
                 unsigned tag, long low, long high)
{
    SmiCheck c(h, ONM);
    if (c.bridge(bridge).range(value, low, high).rc != 0)
        return c.rc;
    CfmMsg m;
    // The tag and the member pointer arrive as separate arguments and must name the same field: 27
    // goes with cache_route and 28 with cache_size.
    m.bridge(bridge).with(tag);
    // The range check has already run, and the lower bounds passed in are 0 or 1, so a negative
    // value does not reach this cast.
    m.*field = uint32_t(value);
    return send(h, type, m);
}

// The bridge, a level and a VLAN: the continuity-check switches.
int bridge_level_vlan(smi_api_client *h, uint16_t type, const char *bridge, int level, int vid)
{
    SmiCheck c(h, ONM);
    if (vlan(c.bridge(bridge), vid).rc != 0)
        return c.rc;
    return send(h, type, CfmMsg().bridge(bridge).lvl(level).vlan(vid));
}

int ma_request(smi_api_client *h, uint16_t type, const char *bridge, const char *md, const char *ma, int vid)
{
    SmiCheck c(h, ONM);
    c.bridge(bridge);
    // Runs from the inside out: domain name, association name, then VLAN, after the bridge on the
    // line above.
    if (vlan(cfm_name(cfm_name(c, md), ma), vid).rc != 0)
        return c.rc;
    return send(h, type, CfmMsg().bridge(bridge).md(md).ma(ma).vlan(vid));
}

int md_request(smi_api_client *h, uint16_t type, const char *bridge, const char *md, int level, bool md_first)
{
    SmiCheck c(h, ONM);
    // Both branches make the same checks. The order matters only when both names are bad, as it
    // settles which error the caller gets: adding a domain tests the bridge first, removing one
    // tests the domain name first.
    if (md_first)
        cfm_name(c, md).bridge(bridge);
    else
        cfm_name(c.bridge(bridge), md);
    if (c.rc != 0)
        return c.rc;
    return send(h, type, CfmMsg().bridge(bridge).md(md).lvl(level));
}

int mip_request(smi_api_client *h, uint16_t type, const char *bridge, int level, const char *if_name)
{
    SmiCheck c(h, ONM);
    if (c.bridge(bridge).ifname(if_name).rc != 0)
        return c.rc;
    return send(h, type, CfmMsg().bridge(bridge).lvl(level).port(if_name));
}

int rmep_request(smi_api_client *h, uint16_t type, const char *bridge, const char *md, uint32_t rmep_id, int vid,
                 const uint8_t *mac)
{
    SmiCheck c(h, ONM);
    // Remote end point IDs are held to 1 - 8191 here and in smi_cfm_rmep_get(), a narrower range
    // than the 1 - 65535 of mep_range().
    if (vlan(cfm_name(c.bridge(bridge), md).range(long(rmep_id), 1, 8191), vid).rc != 0)
        return c.rc;
    CfmMsg m;
    m.bridge(bridge).md(md).rmep(rmep_id).vlan(vid);
    // The address is optional. Without one, number 11 is not marked; removal relies on this by
    // passing null.
    if (mac != nullptr)
        m.mac(mac);
    return send(h, type, m);
}

// The checks the error requests share: the bridge's null refused with -1, the VLAN when
// the request has one, then the lengths and the level.
SmiCheck &error_checks(SmiCheck &c, const char *bridge, const char *md, int level, const int *vid)
{
    // The sequence settles which error wins: a missing bridge, then a bad VLAN, then an overlong
    // bridge name, then the domain name and the level. A null vid pointer means the request
    // carries no VLAN.
    bridge_or_error(c, bridge);
    if (vid != nullptr)
        vlan(c, *vid);
    c.length(bridge, SMI_BRIDGE_NAME_SIZE);
    return level_if_set(opt_name(c, md), level);
}

// The cursor and records of a list reply into the caller's: the count received, or -1 with
// at most count records copied when the reply carries more than asked or its records
// disagree with its count.
int copy_list(const smi_cfm_msg &r, int count, size_t record_size, void *list)
{
    // received is what the reply claims, while carried is what its byte length can hold. With
    // 100-byte records, a claim of 3 and a length of 250, carried is 2 and 3 * 100 differs from
    // 250, so two records at most are copied and the result is -1.
    size_t received = r.no_of_entries;
    size_t carried = r.record_list.length / record_size;
    // Two conditions: the byte length matches the claimed count exactly, and the count does not
    // exceed the request. A reply with 5 records to a request for 4 fails the second, yet the
    // first 4 can still be copied.
    bool agrees = r.record_list.length == received * record_size && received <= size_t(count);
    size_t fits = sizeof r.record_list.data / record_size;
    // The smallest bound wins, so the copy stays inside the caller's list, the bytes received and
    // the reply's own data array. count must be positive, since a negative one would turn into a
    // huge size_t; list_checks() sees to that.
    size_t n = std::min({received, carried, size_t(count), fits});
    if (n != 0)
        std::memcpy(list, r.record_list.data, n * record_size);
    return agrees ? int(received) : SMI_ERROR;
}

// A list read: the request m (its other fields set), the cursor (copied back from the
// reply's field), count records of record_size into list.
template <typename Cursor>
int list_read(smi_api_client *h, uint16_t type, CfmMsg &m, int count, int first_call, Cursor *cursor,
              Cursor smi_cfm_msg::*cursor_field, unsigned cursor_tag, bool cursor_second, size_t record_size,
              void *list)
{
    // A first call starts from a cleared cursor whatever the caller left in it. Later calls must
    // pass the cursor unchanged from the previous reply, and first_call as 0, to carry on from
    // there.
    if (first_call != 0)
        zero(cursor);
    m.*cursor_field = *cursor;
    // The cursor's number is marked through with() or with2(), depending on which of the two holds
    // it.
    if (cursor_second)
        m.with2(cursor_tag);
    else
        m.with(cursor_tag);
    // The reply uses the same no_of_entries field for the number of records it returns, which
    // copy_list() then compares with count.
    m.entries(count).first(first_call);
    int listed = 0;
    // The cursor is taken over before the records are checked, so it moves on even when
    // copy_list() gives -1. A caller that wants to ask for the same batch again has to keep its
    // own copy.
    int rc = get(h, type, m, [&](const smi_cfm_msg &r) {
        *cursor = r.*cursor_field;
        listed = copy_list(r, count, record_size, list);
    });
    // A failed exchange takes precedence. Otherwise the result is the number of records copied, or
    // the -1 from copy_list(), so 0 means an empty batch and not an error.
    return rc != 0 ? rc : listed;
}

// The cursor or list missing, or nothing asked for.
SmiCheck &list_checks(SmiCheck &c, const void *cursor, const void *list, int count)
{
    // Must pass before a caller clears its list: the clearing multiplies size_t(count) by the
    // record size and writes through the list pointer.
    return c.out(cursor).out(list).refuse_if(count <= 0, SMI_ERROR);
}

// Holds a working copy of the opaque linktrace cursor, so that the request can be altered without
// touching the caller's bytes.
struct Cursor20 {
    uint8_t raw[SMI_CFM_CURSOR_SIZE];
};

// The linktrace lists: the cursor travels after the marker.
int linktrace_list(smi_api_client *h, uint16_t type, CfmMsg &m, int count, int first_call, uint32_t sequence_no,
                   uint8_t *cursor, const uint32_t *trans_id, smi_cfm_linktrace_reply *list)
{
    Cursor20 c;
    if (first_call != 0)
        std::memset(cursor, 0, sizeof c.raw);
    std::memcpy(c.raw, cursor, sizeof c.raw);
    // When reading by transaction, the ID is written over the start of the working copy on every
    // call, not just the first, so follow-up batches stay tied to the same trans_id. The caller's
    // cursor changes only when the reply is copied back.
    if (trans_id != nullptr)
        be_put32(c.raw, *trans_id);
    m.sequence_no = sequence_no;
    m.with(10);
    // Linktrace cursors have their own list_cursor field, marked by with2(1), whereas list_read()
    // sends the cursor in a record field. That is why these lists do not go through list_read().
    std::memcpy(m.list_cursor, c.raw, sizeof c.raw);
    m.with2(1).entries(count).first(first_call);
    int listed = 0;
    int rc = get(h, type, m, [&](const smi_cfm_msg &r) {
        std::memcpy(cursor, r.list_cursor, sizeof c.raw);
        // Records land SMI_CFM_LINKTRACE_REPLY_SIZE bytes apart, so that constant has to equal
        // sizeof(smi_cfm_linktrace_reply), the size the callers use for clearing and indexing the
        // list.
        listed = copy_list(r, count, SMI_CFM_LINKTRACE_REPLY_SIZE, list);
    });
    return rc != 0 ? rc : listed;
}

}  // namespace

int smi_cfm_add_ma(smi_api_client *h, const char *bridge, const char *md_name, const char *ma_name, int vid)
{
    // Adding and removing share ma_request() and differ only in the request number, 369 here and
    // 379 for removal. The domain, MIP and remote end point pairs work the same way.
    return ma_request(h, 369, bridge, md_name, ma_name, vid);
}

int smi_cfm_add_md(smi_api_client *h, const char *bridge, const char *md_name, int level)
{
    return md_request(h, 370, bridge, md_name, level, false);
}

int smi_cfm_add_mep(smi_api_client *h, const char *bridge, uint32_t mep_id, int level, int vid,
                    const char *direction, const char *if_name, int mep_priority)
{
    SmiCheck c(h, ONM);
    // The direction is checked as a name, for presence and length, and is sent as the caller
    // spelled it. smi_cfm_remove_mep() is stricter and takes only "up" or "down".
    cfm_name(c.bridge(bridge).ifname(if_name), direction);
    if (vlan(c, vid).range(mep_priority, 0, 7).rc != 0)
        return c.rc;
    CfmMsg m;
    m.vlan(vid).lvl(level).bridge(bridge).port(if_name).mep(mep_id).text(m.direction, direction, 13);
    return send(h, 371, m.prio(mep_priority));
}

int smi_cfm_add_mip(smi_api_client *h, const char *bridge, int level, const char *if_name)
{
    return mip_request(h, 372, bridge, level, if_name);
}

int smi_cfm_add_rmep(smi_api_client *h, const char *bridge, const char *md_name, uint32_t rmep_id, int vid,
                     const uint8_t *mac)
{
    return rmep_request(h, 373, bridge, md_name, rmep_id, vid, mac);
}

int smi_cfm_cc_enable(smi_api_client *h, const char *bridge, int level, int vid)
{
    return bridge_level_vlan(h, 374, bridge, level, vid);
}

int smi_cfm_cc_disable(smi_api_client *h, const char *bridge, int level, int vid)
{
    return bridge_level_vlan(h, 400, bridge, level, vid);
}

int smi_cfm_cc_set_interval(smi_api_client *h, const char *bridge, int level, int vid, int interval)
{
    SmiCheck c(h, ONM);
    // Splitting the null test from the length test makes a missing bridge return -1, instead of
    // whatever bridge() reports for it.
    bridge_or_error(c, bridge).length(bridge, SMI_BRIDGE_NAME_SIZE);
    // The interval is a code from 1 to 7, not a time, and so fits the uint8_t field below.
    if (vlan(c, vid).range(interval, 1, 7).rc != 0)
        return c.rc;
    CfmMsg m;
    m.vlan(vid).lvl(level).bridge(bridge);
    m.cc_interval = uint8_t(interval);
    return send(h, 375, m.with(25));
}

int smi_cfm_cc_get_interval(smi_api_client *h, const char *bridge, int level, int vid, uint8_t *out)
{
    SmiCheck c(h, ONM);
    bridge_or_error(c, bridge).out(out).length(bridge, SMI_BRIDGE_NAME_SIZE);
    // Reading the interval insists on a level of 1 - 7 and refuses 0, unlike the error requests,
    // where 0 means no level.
    if (vlan(c, vid).range(level, 1, 7).rc != 0)
        return c.rc;
    return get(h, 401, CfmMsg().vlan(vid).lvl(level).bridge(bridge),
               [&](const smi_cfm_msg &r) { *out = r.cc_interval; });
}

int smi_cfm_ma_get(smi_api_client *h, const char *bridge, const char *md_name, const char *ma_name, int vid,
                   smi_cfm_ma_info *out)
{
    SmiCheck c(h, ONM);
    c.out(out).bridge(bridge);
    // The association name is checked before the domain name, the reverse of ma_request().
    if (vlan(cfm_name(cfm_name(c, ma_name), md_name), vid).rc != 0)
        return c.rc;
    // Cleared only after the checks pass: a refused call leaves *out as it was, while a call that
    // gets no record back leaves it zeroed. The other record reads that call zero() follow the
    // same order.
    zero(out);
    CfmMsg m;
    // 14 marks ma_info although the request does not fill it in. In smi_cfm_ma_list_get() the same
    // number marks the cursor, which is sent in that very field.
    m.md(md_name).ma(ma_name).vlan(vid).bridge(bridge).with(14);
    return record_get(h, 376, m, out, &smi_cfm_msg::ma_info);
}

int smi_cfm_md_get(smi_api_client *h, const char *bridge, const char *md_name, int level, smi_cfm_md_info *out)
{
    SmiCheck c(h, ONM);
    if (cfm_name(c.out(out), md_name).bridge(bridge).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.md(md_name).lvl(level).bridge(bridge).with(15);
    return record_get(h, 377, m, out, &smi_cfm_msg::md_info);
}

int smi_cfm_mep_get(smi_api_client *h, const char *bridge, uint32_t mep_id, int level, int vid,
                    smi_cfm_mep_info *out)
{
    SmiCheck c(h, ONM);
    if (vlan(c.out(out).bridge(bridge), vid).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.vlan(vid).lvl(level).bridge(bridge).mep(mep_id).with(18);
    return record_get(h, 378, m, out, &smi_cfm_msg::mep_info);
}

int smi_cfm_remove_ma(smi_api_client *h, const char *bridge, const char *md_name, const char *ma_name, int vid)
{
    return ma_request(h, 379, bridge, md_name, ma_name, vid);
}

int smi_cfm_remove_md(smi_api_client *h, const char *bridge, const char *md_name, int level)
{
    return md_request(h, 380, bridge, md_name, level, true);
}

int smi_cfm_remove_mep(smi_api_client *h, const char *bridge, uint32_t mep_id, int level, int vid,
                       const char *direction, const char *if_name)
{
    SmiCheck c(h, ONM);
    vlan(c.bridge(bridge).ifname(if_name), vid);
    // The comparison ignores case, and a null direction makes both flags false, so it is refused
    // with SMI_ERROR like an unknown word.
    bool up = direction != nullptr && strcasecmp(direction, "up") == 0;
    bool down = direction != nullptr && strcasecmp(direction, "down") == 0;
    if (c.refuse_if(!up && !down, SMI_ERROR).rc != 0)
        return c.rc;
    CfmMsg m;
    m.vlan(vid).lvl(level).bridge(bridge).port(if_name).mep(mep_id);
    // Sends the lower-case literal and not the caller's spelling: "UP" goes out as "up".
    return send(h, 381, m.text(m.direction, up ? "up" : "down", 13));
}

int smi_cfm_send_ping(smi_api_client *h, const char *bridge, uint32_t mep_id, const char *md_name, int level,
                      int vid, int priority, smi_cfm_ping_result *out)
{
    SmiCheck c(h, ONM);
    vlan(opt_name(c.bridge(bridge), md_name), vid);
    // The output pointer is tested last, so a bad ID or priority is reported ahead of a null out.
    if (ping_priority(mep_range(c, mep_id), priority).out(out).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.md_if_given(md_name).vlan(vid).lvl(level).bridge(bridge).mep(mep_id).with(16).prio(priority);
    return record_get(h, 382, m, out, &smi_cfm_msg::ping_result);
}

int smi_cfm_send_mac_ping(smi_api_client *h, const char *bridge, const char *md_name, int level, int vid,
                          const uint8_t *mac, uint32_t mep_id, int priority, smi_cfm_ping_result *out)
{
    SmiCheck c(h, ONM);
    // A missing address is reported with SMI_ERR_NAME_NULL, the code this module also uses for a
    // null address in the linktrace and hardware-address calls.
    vlan(opt_name(c.bridge(bridge), md_name), vid).refuse_if(mac == nullptr, SMI_ERR_NAME_NULL);
    ping_priority(c, priority);
    // Works on the low byte of level - 1: level 1 gives 0 and level 7 gives 6, which pass, while
    // level 0 wraps to 255 and level 8 gives 7, which are refused. A level of -1 skips the test
    // because it means that no level is sent.
    if (level != -1 && c.rc == 0 && ((level - 1) & 0xFF) > 6) {
        smi_print_range(level, 1, 7);
        c.rc = SMI_ERR_RANGE;
    }
    if (c.out(out).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.md_if_given(md_name).vlan(vid);
    // -1 leaves out both the level and its number 3. Here 0 cannot play that part, as the check
    // above refuses it.
    if (level != -1)
        m.lvl(level);
    m.bridge(bridge).mep(mep_id).mac(mac).with(16).prio(priority);
    return record_get(h, 383, m, out, &smi_cfm_msg::ping_result);
}

int smi_cfm_iterate_mep(smi_api_client *h, const char *if_name, const char *domain_name, int vid, uint32_t mep_id,
                        int entry, smi_cfm_mep_info *out)
{
    SmiCheck c(h, ONM);
    if (mep_range(vlan(cfm_name(c.out(out).ifname(if_name), domain_name), vid), mep_id).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    // entry is an index and not an amount, though it goes out through entries(). The domain goes
    // in domain_name under number 8, not in md_name under number 0, so the two setters are not
    // interchangeable.
    m.vlan(vid).port(if_name).mep(mep_id).domain(domain_name).entries(entry).with(18);
    return record_get(h, 384, m, out, &smi_cfm_msg::mep_info);
}

int smi_cfm_iterate_rmep(smi_api_client *h, const char *if_name, const char *domain_name, int vid,
                         uint32_t mep_id, int entry, smi_cfm_rmep_info *out)
{
    SmiCheck c(h, ONM);
    if (mep_range(vlan(cfm_name(c.out(out).ifname(if_name), domain_name), vid), mep_id).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.vlan(vid).port(if_name).mep(mep_id).domain(domain_name).entries(entry).with(19);
    return record_get(h, 385, m, out, &smi_cfm_msg::rmep_info);
}

int smi_cfm_iterate_traceroute_cache(smi_api_client *h, const char *bridge, const char *domain_name,
                                     uint32_t mep_id, int vid, uint32_t sequence_no, int entry,
                                     smi_cfm_linktrace_result *out)
{
    SmiCheck c(h, ONM);
    if (mep_range(vlan(cfm_name(c.out(out).bridge(bridge), domain_name), vid), mep_id).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.vlan(vid).bridge(bridge).mep(mep_id).domain(domain_name).entries(entry);
    m.sequence_no = sequence_no;
    // 10 belongs to the sequence number written directly above, 17 to the linktrace_result record
    // that is read back.
    m.with(10).with(17);
    return record_get(h, 386, m, out, &smi_cfm_msg::linktrace_result);
}

int smi_cfm_send_traceroute(smi_api_client *h, const char *bridge, const uint8_t *mac, const char *md_name,
                            int level, int vid, int priority, smi_cfm_linktrace_result *out)
{
    SmiCheck c(h, ONM);
    // Accepts the same priorities, 0 - 8, as ping_priority(), but through the general range check.
    vlan(c.bridge(bridge).refuse_if(mac == nullptr, SMI_ERR_NAME_NULL), vid).range(priority, 0, 8);
    if (opt_name(c, md_name).out(out).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.md_if_given(md_name).vlan(vid).lvl(level).bridge(bridge).mac(mac).prio(priority);
    return record_get(h, 387, m, out, &smi_cfm_msg::linktrace_result);
}

int smi_cfm_traceroute_by_mepid(smi_api_client *h, const char *bridge, uint32_t mep_id, const char *md_name,
                                int level, int vid, int priority, smi_cfm_linktrace_result *out)
{
    SmiCheck c(h, ONM);
    if (vlan(opt_name(c.bridge(bridge), md_name), vid).range(priority, 0, 8).out(out).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    // Names the target by its MEP ID, where smi_cfm_send_traceroute() gives a MAC address; the
    // optional domain name and the result record are handled alike.
    m.md_if_given(md_name).vlan(vid).lvl(level).bridge(bridge).mep(mep_id).prio(priority);
    return record_get(h, 411, m, out, &smi_cfm_msg::linktrace_result);
}

int smi_cfm_get_errors(smi_api_client *h, const char *bridge, const char *md_name, int level)
{
    SmiCheck c(h, ONM);
    if (error_checks(c, bridge, md_name, level, nullptr).rc != 0)
        return c.rc;
    // Nothing from the reply reaches the caller except the return code. The number of errors and
    // the single records are read with smi_cfm_get_number_of_errors() and
    // smi_cfm_get_error_entry().
    return send(h, 388, CfmMsg().md_if_given(md_name).lvl_if_set(level).bridge(bridge));
}

int smi_cfm_get_rmep_clear(smi_api_client *h, const char *md_name, int level, const char *bridge)
{
    SmiCheck c(h, ONM);
    if (level_if_set(opt_name(c.bridge(bridge), md_name), level).rc != 0)
        return c.rc;
    return send(h, 389, CfmMsg().md_if_given(md_name).lvl_if_set(level).bridge(bridge));
}

int smi_cfm_get_number_of_errors(smi_api_client *h, const char *bridge, const char *md_name, int level, int vid,
                                 uint8_t clear, uint32_t *out)
{
    SmiCheck c(h, ONM);
    if (error_checks(c, bridge, md_name, level, &vid).out(out).rc != 0)
        return c.rc;
    CfmMsg m;
    m.md_if_given(md_name).vlan(vid).lvl_if_set(level).bridge(bridge);
    // Sent exactly as given, without a range check, and marked by 24 on the next line. The answer
    // comes back in no_of_entries.
    m.clear_error = clear;
    return get(h, 398, m.with(24), [&](const smi_cfm_msg &r) { *out = r.no_of_entries; });
}

int smi_cfm_get_error_entry(smi_api_client *h, const char *bridge, const char *md_name, int level, int vid,
                            int index, smi_cfm_error_record *out)
{
    SmiCheck c(h, ONM);
    if (error_checks(c, bridge, md_name, level, &vid).out(out).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    // index travels in no_of_entries, the field that brings the total back in
    // smi_cfm_get_number_of_errors().
    m.md_if_given(md_name).vlan(vid).lvl_if_set(level).bridge(bridge).entries(index);
    return record_get(h, 399, m, out, &smi_cfm_msg::error_record);
}

int smi_cfm_set_hwaddr(smi_api_client *h, const uint8_t *mac)
{
    SmiCheck c(h, ONM);
    if (c.refuse_if(mac == nullptr, SMI_ERR_NAME_NULL).rc != 0)
        return c.rc;
    return send(h, 390, CfmMsg().mac(mac));
}

int smi_cfm_get_hwaddr(smi_api_client *h, uint8_t *out)
{
    SmiCheck c(h, ONM);
    if (c.out(out).rc != 0)
        return c.rc;
    // out must have room for SMI_CFM_HWADDR_SIZE bytes, as the function has no length argument to
    // test.
    return get(h, 391, CfmMsg().with(11),
               [&](const smi_cfm_msg &r) { std::memcpy(out, r.mac_address, SMI_CFM_HWADDR_SIZE); });
}

int smi_cfm_set_ether_type(smi_api_client *h, uint16_t ethtype)
{
    SmiCheck c(h, ONM);
    // There is no argument to check, as each 16-bit value is accepted; the only failure possible
    // here is one that SmiCheck already holds from its construction.
    if (c.rc != 0)
        return c.rc;
    CfmMsg m;
    m.ethtype = ethtype;
    return send(h, 392, m.with(12));
}

int smi_cfm_get_ether_type(smi_api_client *h, uint16_t *out)
{
    SmiCheck c(h, ONM);
    if (c.out(out).rc != 0)
        return c.rc;
    return get(h, 393, CfmMsg().with(12), [&](const smi_cfm_msg &r) { *out = r.ethtype; });
}

int smi_cfm_rmep_get(smi_api_client *h, const char *bridge, uint32_t rmep_id, int level, int vid,
                     smi_cfm_rmep_info *out)
{
    SmiCheck c(h, ONM);
    if (vlan(c.out(out).bridge(bridge).range(long(rmep_id), 1, 8191), vid).rc != 0)
        return c.rc;
    zero(out);
    CfmMsg m;
    m.vlan(vid).lvl(level).bridge(bridge).with(6).rmep(rmep_id).with(19);
    return record_get(h, 394, m, out, &smi_cfm_msg::rmep_info);
}

int smi_cfm_get_rmep_info(smi_api_client *h, const char *bridge, uint32_t mep_id, smi_cfm_rmep_info *record)
{
    SmiCheck c(h, ONM);
    // An ID of 0 is caught ahead of the range check, so it returns SMI_ERROR and not the range
    // error that 65536 would get.
    c.out(record).bridge(bridge).refuse_if(mep_id == 0, SMI_ERROR);
    if (c.range(long(mep_id), 1, 65535).rc != 0)
        return c.rc;
    CfmMsg m;
    // record is both input and output: its present contents go out as the request, so the caller
    // must initialise it, and the reply then overwrites it.
    m.rmep_info = *record;
    // The ID is written into the raw record at its fixed offset, over whatever the caller had
    // there. It travels only inside the record; mep() is not called.
    be_put32(m.rmep_info.raw + SMI_CFM_MEP_ID_OFFSET, mep_id);
    m.bridge(bridge).with(19);
    return record_get(h, 396, m, record, &smi_cfm_msg::rmep_info);
}

int smi_cfm_get_mep_info(smi_api_client *h, const char *if_name, const char *bridge, uint32_t mep_id,
                         smi_cfm_mep_info *record)
{
    SmiCheck c(h, ONM);
    if (c.out(record).ifname(if_name).bridge(bridge).rc != 0)
        return c.rc;
    CfmMsg m;
    // Here the caller's record is output only. The request's record gets the ID and the interface
    // name at their fixed offsets, and the interface name is also sent as the ordinary if_name
    // field.
    be_put32(m.mep_info.raw + SMI_CFM_MEP_ID_OFFSET, mep_id);
    smi_set_text(reinterpret_cast<char *>(m.mep_info.raw + SMI_CFM_MEP_IFNAME_OFFSET), SMI_IFNAME_SIZE, if_name);
    m.bridge(bridge).port(if_name).with(18);
    return record_get(h, 397, m, record, &smi_cfm_msg::mep_info);
}

int smi_cfm_enable_traceroute_cache(smi_api_client *h, const char *bridge, int enable)
{
    return bridge_value(h, 402, bridge, enable, &smi_cfm_msg::cache_route, 27, 0, 1);
}

int smi_cfm_traceroute_set_cache_size(smi_api_client *h, const char *bridge, int size)
{
    // The two cache sizes share the cache_size field and number 28, so only the request number
    // tells them apart. Their ranges differ: 0 is allowed for this cache but refused for the
    // error-record cache, which takes 1 - 65535.
    return bridge_value(h, 403, bridge, size, &smi_cfm_msg::cache_size, 28, 0, 4095);
}

int smi_cfm_error_record_set_cache_size(smi_api_client *h, const char *bridge, int size)
{
    return bridge_value(h, 417, bridge, size, &smi_cfm_msg::cache_size, 28, 1, 65535);
}

int smi_cfm_traceroute_get_cache_status(smi_api_client *h, const char *bridge, uint32_t *out)
{
    return bridge_word(h, 404, bridge, out, &smi_cfm_msg::cache_route);
}

int smi_cfm_traceroute_get_cache_size(smi_api_client *h, const char *bridge, uint32_t *out)
{
    return bridge_word(h, 405, bridge, out, &smi_cfm_msg::cache_size);
}

int smi_cfm_traceroute_get_actual_cache_size(smi_api_client *h, const char *bridge, uint32_t *out)
{
    // Reads the same reply field as the requests 405 and 418; the request number alone selects
    // which size is returned.
    return bridge_word(h, 414, bridge, out, &smi_cfm_msg::cache_size);
}

int smi_cfm_error_record_get_cache_size(smi_api_client *h, const char *bridge, uint32_t *out)
{
    return bridge_word(h, 418, bridge, out, &smi_cfm_msg::cache_size);
}

int smi_ethernet_cfm_if_mip_list(smi_api_client *h, const char *bridge, const char *if_name, uint8_t *mip_levels,
                                 uint8_t *mac)
{
    SmiCheck c(h, ONM);
    if (c.out(mip_levels).out(mac).rc != 0)
        return c.rc;
    // Both outputs are cleared before the names are checked, so a bad bridge or interface name
    // leaves zeros in them. The pointers therefore have to be tested first, in a separate step.
    std::memset(mip_levels, 0, SMI_CFM_MIP_LEVELS_SIZE);
    std::memset(mac, 0, SMI_ETHER_ADDR_LEN);
    if (c.bridge(bridge).ifname(if_name).rc != 0)
        return c.rc;
    return get(h, 406, CfmMsg().bridge(bridge).port(if_name), [&](const smi_cfm_msg &r) {
        std::memcpy(mip_levels, r.mip_if_level, SMI_CFM_MIP_LEVELS_SIZE);
        std::memcpy(mac, r.mac_address, SMI_ETHER_ADDR_LEN);
    });
}

int smi_cfm_remove_mip(smi_api_client *h, const char *bridge, int level, const char *if_name)
{
    return mip_request(h, 407, bridge, level, if_name);
}

int smi_cfm_remove_rmep(smi_api_client *h, const char *bridge, const char *md_name, uint32_t rmep_id, int vid)
{
    return rmep_request(h, 408, bridge, md_name, rmep_id, vid, nullptr);
}

int smi_cfm_md_list_get(smi_api_client *h, const char *bridge, uint8_t *md_list)
{
    SmiCheck c(h, ONM);
    if (c.out(md_list).bridge(bridge).rc != 0)
        return c.rc;
    // The caller's buffer must hold SMI_CFM_MD_LIST_SIZE bytes; that many are cleared here and
    // copied from the reply.
    std::memset(md_list, 0, SMI_CFM_MD_LIST_SIZE);
    return get(h, 409, CfmMsg().bridge(bridge),
               [&](const smi_cfm_msg &r) { std::memcpy(md_list, r.md_list, SMI_CFM_MD_LIST_SIZE); });
}

int smi_cfm_set_cfm_debug_flag_status(smi_api_client *h, const char *bridge, uint8_t debug_flag,
                                      uint8_t debug_status, uint32_t mep_id)
{
    SmiCheck c(h, ONM);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    log_pri(15, "%s(): debug-flag = %d, debug_status = %d, mep-id = %d", __func__, debug_flag, debug_status,
            int(mep_id));
    CfmMsg m;
    m.bridge(bridge).mep(mep_id);
    m.debug_flag = debug_flag;
    m.debug_status = debug_status;
    // Both flags were written directly, so their numbers 2 and 3 are marked here. They go through
    // with2(), as number 1 does for the linktrace cursor; with(2) and with(3) would mean the VLAN
    // and the level.
    return send(h, 419, m.with2(2).with2(3));
}

// ----- list reads

int smi_cfm_ma_list_get(smi_api_client *h, const char *bridge, const char *md_name, int count, int first_call,
                        smi_cfm_ma_info *cursor, smi_cfm_ma_info *list)
{
    SmiCheck c(h, ONM);
    // The domain name is required here: out() refuses a null, and opt_name() below then adds the
    // length check. This list also has an upper bound on count, SMI_CFM_MA_LIST_MAX.
    list_checks(c.out(md_name), cursor, list, count).refuse_if(count > SMI_CFM_MA_LIST_MAX, SMI_ERROR);
    if (opt_name(c.bridge(bridge), md_name).rc != 0)
        return c.rc;
    // All checks come before this line, so a refused call leaves the list untouched. The other
    // list reads clear it between the pointer checks and the name checks, and there a bad name
    // leaves a zeroed list.
    std::memset(list, 0, size_t(count) * sizeof *list);
    CfmMsg m;
    m.md(md_name).bridge(bridge);
    return list_read(h, 410, m, count, first_call, cursor, &smi_cfm_msg::ma_info, 14, false, sizeof *list, list);
}

int smi_cfm_rmep_list_get(smi_api_client *h, const char *bridge, const char *md_name, int vid, int count,
                          int first_call, smi_cfm_rmep_info *cursor, smi_cfm_rmep_info *list)
{
    SmiCheck c(h, ONM);
    if (list_checks(c, cursor, list, count).rc != 0)
        return c.rc;
    std::memset(list, 0, size_t(count) * sizeof *list);
    if (vlan(c.bridge(bridge), vid).rc != 0)
        return c.rc;
    CfmMsg m;
    // The MD name is cut to its field, not refused.
    m.md(md_name != nullptr ? md_name : "").vlan(vid).bridge(bridge);
    return list_read(h, 395, m, count, first_call, cursor, &smi_cfm_msg::rmep_info, 19, false, sizeof *list, list);
}

int smi_ethernet_cfm_if_mep_list(smi_api_client *h, const char *bridge, const char *if_name, int count,
                                 int first_call, smi_cfm_mep_info *cursor, smi_cfm_mep_info *list)
{
    SmiCheck c(h, ONM);
    if (list_checks(c, cursor, list, count).rc != 0)
        return c.rc;
    std::memset(list, 0, size_t(count) * sizeof *list);
    if (c.ifname(if_name).bridge(bridge).rc != 0)
        return c.rc;
    CfmMsg m;
    m.bridge(bridge).port(if_name);
    return list_read(h, 412, m, count, first_call, cursor, &smi_cfm_msg::mep_info, 18, false, sizeof *list, list);
}

int smi_cfm_mep_list_get(smi_api_client *h, const char *bridge, const char *md_name, int vid, int count,
                         int first_call, smi_cfm_mep_info *cursor, smi_cfm_mep_info *list)
{
    SmiCheck c(h, ONM);
    if (list_checks(c, cursor, list, count).rc != 0)
        return c.rc;
    std::memset(list, 0, size_t(count) * sizeof *list);
    // Uses name() alone for both strings, without the length() step that cfm_name() adds for names
    // elsewhere.
    if (vlan(c.name(bridge).name(md_name), vid).rc != 0)
        return c.rc;
    CfmMsg m;
    m.md(md_name).vlan(vid).bridge(bridge);
    return list_read(h, 413, m, count, first_call, cursor, &smi_cfm_msg::mep_info, 18, false, sizeof *list, list);
}

int smi_cfm_traceroute_list_get(smi_api_client *h, const char *bridge, const char *md_name, int vid,
                                uint32_t mep_id, int count, int first_call, uint32_t sequence_no, uint8_t *cursor,
                                smi_cfm_linktrace_reply *list)
{
    SmiCheck c(h, ONM);
    if (list_checks(c, cursor, list, count).rc != 0)
        return c.rc;
    std::memset(list, 0, size_t(count) * sizeof *list);
    if (mep_range(vlan(cfm_name(c.bridge(bridge), md_name), vid), mep_id).rc != 0)
        return c.rc;
    CfmMsg m;
    m.md(md_name).vlan(vid).bridge(bridge).mep(mep_id);
    // The null trans_id means that the cursor is sent as it stands; the trace is picked by domain,
    // VLAN, MEP ID and sequence number instead.
    return linktrace_list(h, 415, m, count, first_call, sequence_no, cursor, nullptr, list);
}

int smi_cfm_traceroute_transid_list_get(smi_api_client *h, const char *bridge, uint32_t trans_id, int count,
                                        int first_call, uint32_t sequence_no, uint8_t *cursor,
                                        smi_cfm_linktrace_reply *list)
{
    SmiCheck c(h, ONM);
    if (list_checks(c, cursor, list, count).rc != 0)
        return c.rc;
    std::memset(list, 0, size_t(count) * sizeof *list);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    CfmMsg m;
    m.bridge(bridge);
    // trans_id is passed by address so that every value, 0 included, counts as given; only a null
    // pointer turns the overwriting of the cursor off.
    return linktrace_list(h, 416, m, count, first_call, sequence_no, cursor, &trans_id, list);
}
