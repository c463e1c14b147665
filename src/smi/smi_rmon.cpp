// RMON requests of the RMON daemon: Ethernet statistics entries, history control entries,
// alarm entries, event entries with their SNMP notification settings, and per-interface
// counters.
#include "smi/smi_internal.h"

#include "util/bytes.h"

namespace {

// Turns calls about RMON statistics, history, alarm and event entries and interface counters into
// numbered requests to the RMON daemon. A call first runs its arguments through SmiCheck, whose rc
// stops it before a message is built when it is not zero. It then fills an RmonMsg, storing each
// value together with a tag that names the field, and hands it to send or get, which both go
// through smi_exchange. Setters drop the reply's content, while getters pass a callback that
// copies one part of the reply into the caller's memory. The helpers in the unnamed namespace hold
// the common shapes of this path, so many public functions supply just a request number, an entry
// kind, a field and its limits.
constexpr int RMON = SMI_AC_RMON_MODULE;
constexpr long INDEX_MAX = 65535;

// Tags of the entry indexes.
enum : unsigned { HISTORY = 0, ALARM = 14, EVENT = 15, ETHER = 20 };

// Passing RmonMsg to its own base lets the inherited setters return RmonMsg, so port, index, text
// and with can be chained in one expression. It also converts to smi_rmon_msg, which is what send
// and get take.
struct RmonMsg : SmiMsg<smi_rmon_msg, RmonMsg> {
    RmonMsg &port(const char *n) { return text(if_name, n, 3); }
    // The entry index of its tag.
    RmonMsg &index(unsigned tag, int value)
    {
        // Callers with an index from outside check it for 1 to 65535 first. The event listing
        // instead passes the daemon's last index through int, and this cast turns it back into the
        // same 32 bits.
        uint32_t v = uint32_t(value);
        switch (tag) {
        case HISTORY: history_index = v; break;
        case ALARM: alarm_index = v; break;
        case EVENT: event_index = v; break;
        // ETHER lands here, and so would an unknown tag. A new kind of entry needs its own case,
        // or its index would be stored in ether_entry_index under the new tag.
        default: ether_entry_index = v; break;
        }
        return with(tag);
    }
};

// For requests whose outcome is the return code alone: the empty callback ignores the reply's
// fields.
int send(smi_api_client *h, uint16_t type, const smi_rmon_msg &m)
{
    return smi_exchange(h, RMON, &smi_rmon_kind, type, m, [](const smi_rmon_msg &) {});
}

// For requests that read something back: copy receives the reply and moves the wanted part to the
// caller, because the reply message itself is not handed out.
template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_rmon_msg &m, Copy copy)
{
    return smi_exchange(h, RMON, &smi_rmon_kind, type, m, copy);
}

// Zero is refused along with negative values and anything from 65536 up, so 0 stays free for
// starting the event listing, which bypasses this check.
SmiCheck &index(SmiCheck &c, int value) { return c.range(value, 1, INDEX_MAX); }
SmiCheck &text_of(SmiCheck &c, const char *s, size_t wire) { return c.name(s).length(s, wire); }
// The first word of a threshold.
SmiCheck &threshold(SmiCheck &c, const uint8_t *t)
{
    // The pointer has to pass before its bytes are read, and a failure already held in rc skips
    // the read as well. The word is big-endian: bytes 00 00 01 00 give 256 and pass, while 00 01
    // 00 00 give 65536 and are refused. The other four bytes of the threshold are sent as given.
    if (c.out(t).rc == 0)
        c.range(long(be_get32(t)), 1, INDEX_MAX);
    return c;
}

// An entry index alone.
int entry(smi_api_client *h, uint16_t type, unsigned tag, int idx)
{
    // The check starts from the handle, so rc can already report a failure before the first
    // argument is looked at.
    SmiCheck c(h, RMON);
    if (index(c, idx).rc != 0)
        return c.rc;
    // No value goes along with the index; the request number alone tells the daemon what to do
    // with the entry.
    return send(h, type, RmonMsg().index(tag, idx));
}

// One 32-bit value of an entry set, in its range when one is given.
int entry_value(smi_api_client *h, uint16_t type, unsigned tag, int idx, long value, uint32_t smi_rmon_msg::*field,
                unsigned field_tag, long low = 0, long high = -1)
{
    SmiCheck c(h, RMON);
    index(c, idx);
    // The default limits, low 0 and high -1, form an empty range and mean that the value goes
    // unchecked. A caller that wants a check has to give both limits, such as 1 and 4.
    if (high >= low)
        c.range(value, low, high);
    if (c.rc != 0)
        return c.rc;
    RmonMsg m;
    // The member pointer picks the field and field_tag names it in the message. The two are passed
    // separately, so a caller must keep them matched.
    m.*field = uint32_t(value);
    return send(h, type, m.index(tag, idx).with(field_tag));
}

// The value, record or text of an entry read back.
template <typename Copy> int entry_get(smi_api_client *h, uint16_t type, unsigned tag, int idx, const void *out,
                                       Copy copy)
{
    SmiCheck c(h, RMON);
    // The output pointer is checked before anything is sent, since copy writes through it without
    // a test of its own.
    if (index(c.out(out), idx).rc != 0)
        return c.rc;
    return get(h, type, RmonMsg().index(tag, idx), copy);
}

int entry_word(smi_api_client *h, uint16_t type, unsigned tag, int idx, uint32_t *out, uint32_t smi_rmon_msg::*field)
{
    // The lambda refers to this function's parameters by reference, so it can be used only until
    // entry_get returns and must not be stored.
    return entry_get(h, type, tag, idx, out, [&](const smi_rmon_msg &r) { *out = r.*field; });
}

// Copies wire bytes whatever the length of the text, so the caller's buffer needs that much room:
// 15 for an owner, 127 for a community, 255 for a description. No terminator is added here. The
// width must not exceed N, the size of the field in the reply.
template <size_t N> int entry_bytes(smi_api_client *h, uint16_t type, unsigned tag, int idx, void *out,
                                    char (smi_rmon_msg::*field)[N], size_t wire)
{
    return entry_get(h, type, tag, idx, out, [&](const smi_rmon_msg &r) { std::memcpy(out, r.*field, wire); });
}

// A text of an entry: checked against the width it travels at.
template <size_t N> int entry_text(smi_api_client *h, uint16_t type, unsigned tag, int idx, const char *value,
                                   char (smi_rmon_msg::*field)[N], unsigned field_tag, size_t wire)
{
    SmiCheck c(h, RMON);
    // A text over the limit is refused here, not shortened, unlike the history owner. The limit is
    // the wire width, while the later copy is bounded by N, the size of the field itself.
    if (text_of(index(c, idx), value, wire).rc != 0)
        return c.rc;
    RmonMsg m;
    smi_set_text(m.*field, N, value);
    return send(h, type, m.index(tag, idx).with(field_tag));
}

// An entry index and an interface name checked as a text.
int entry_port(smi_api_client *h, uint16_t type, unsigned tag, int idx, const char *if_name)
{
    SmiCheck c(h, RMON);
    if (index(c, idx).ifname(if_name).rc != 0)
        return c.rc;
    return send(h, type, RmonMsg().index(tag, idx).port(if_name));
}

// The history requests whose interface name is cut to its field, never refused.
RmonMsg &cut_port(RmonMsg &m, const char *if_name) { return m.port(if_name != nullptr ? if_name : ""); }

// The event and SNMP event types print the short range text.
int event_type(smi_api_client *h, uint16_t type, int idx, int value, uint32_t smi_rmon_msg::*field, unsigned tag)
{
    SmiCheck c(h, RMON);
    if (index(c, idx).short_range(value, 3).rc != 0)
        return c.rc;
    // Both type requests concern event entries, so the index tag is fixed and the tag parameter
    // names the type field being set.
    RmonMsg m;
    m.*field = uint32_t(value);
    return send(h, type, m.index(EVENT, idx).with(tag));
}

int threshold_set(smi_api_client *h, uint16_t type, int idx, const uint8_t *value, uint8_t (smi_rmon_msg::*field)[8],
                  unsigned tag)
{
    SmiCheck c(h, RMON);
    if (threshold(index(c, idx), value).rc != 0)
        return c.rc;
    RmonMsg m;
    // Eight bytes are read from the caller although the range check looks at four, so value must
    // point to a full threshold.
    std::memcpy(m.*field, value, 8);
    return send(h, type, m.index(ALARM, idx).with(tag));
}

int threshold_get(smi_api_client *h, uint16_t type, int idx, uint8_t *out, uint8_t (smi_rmon_msg::*field)[8])
{
    // Writes all eight bytes in the order the reply holds them; a caller that wants the number
    // must decode the first word as big-endian, as the check in threshold does.
    return entry_get(h, type, ALARM, idx, out, [&](const smi_rmon_msg &r) { std::memcpy(out, r.*field, 8); });
}

}  // namespace

// ----- statistics entries

int smi_rmon_validate_stat_interface(smi_api_client *h, int ether_index, const char *if_name)
{
    return entry_port(h, 197, ETHER, ether_index, if_name);
}

int smi_rmon_add_stat_entry(smi_api_client *h, const char *if_name, int ether_index, const char *owner)
{
    SmiCheck c(h, RMON);
    // The owner may take up to the 15-character limit given here, and the interface name goes
    // through the stricter ifname check, unlike in the history requests that cut it.
    if (text_of(index(c, ether_index), owner, 15).ifname(if_name).rc != 0)
        return c.rc;
    RmonMsg m;
    m.port(if_name).index(ETHER, ether_index);
    // Tag 22 marks owner as that of a statistics entry. The SNMP event owner uses the same field
    // under tag 28, so the tag tells the two uses apart.
    return send(h, 198, m.text(m.owner, owner, 22));
}

int smi_rmon_remove_stat_entry(smi_api_client *h, const char *if_name, int ether_index)
{
    SmiCheck c(h, RMON);
    if (index(c.ifname(if_name), ether_index).rc != 0)
        return c.rc;
    return send(h, 199, RmonMsg().port(if_name).index(ETHER, ether_index));
}

int smi_rmon_set_snmp_ether_status(smi_api_client *h, int ether_index, int status)
{
    // Accepts 1 to 4; a status of 0 or 5 is refused without a request.
    return entry_value(h, 255, ETHER, ether_index, status, &smi_rmon_msg::ether_status, 29, 1, 4);
}

int smi_rmon_get_snmp_ether_status(smi_api_client *h, int ether_index, uint32_t *out)
{
    return entry_word(h, 256, ETHER, ether_index, out, &smi_rmon_msg::ether_status);
}

// ----- history entries

int smi_rmon_validate_history_stat(smi_api_client *h, int history_index, const char *if_name)
{
    return entry_port(h, 200, HISTORY, history_index, if_name);
}

// Takes no status value: the request carries the index alone, and the value read by
// smi_rmon_get_history_status cannot be chosen here.
int smi_rmon_set_history_status(smi_api_client *h, int history_index) { return entry(h, 201, HISTORY, history_index); }

int smi_rmon_get_history_status(smi_api_client *h, int history_index, uint32_t *out)
{
    return entry_word(h, 202, HISTORY, history_index, out, &smi_rmon_msg::history_status);
}

int smi_rmon_set_history_bucket(smi_api_client *h, int history_index, int buckets, const char *if_name)
{
    SmiCheck c(h, RMON);
    if (index(c, history_index).range(buckets, 1, INDEX_MAX).rc != 0)
        return c.rc;
    RmonMsg m;
    m.index(HISTORY, history_index);
    m.history_bucket = uint32_t(buckets);
    // The name is left out of the check above because cut_port accepts what it gets: a null
    // pointer travels as an empty text. Tag 24 belongs to the bucket count.
    return send(h, 203, cut_port(m, if_name).with(24));
}

int smi_rmon_get_history_bucket(smi_api_client *h, int history_index, uint32_t *out)
{
    return entry_word(h, 204, HISTORY, history_index, out, &smi_rmon_msg::history_bucket);
}

int smi_rmon_set_history_inactive(smi_api_client *h, int history_index)
{
    return entry(h, 205, HISTORY, history_index);
}

int smi_rmon_add_history_index(smi_api_client *h, int history_index, const char *if_name)
{
    SmiCheck c(h, RMON);
    if (index(c, history_index).rc != 0)
        return c.rc;
    RmonMsg m;
    m.index(HISTORY, history_index);
    // The index is the sole checked argument; a null interface name is sent as an empty text.
    return send(h, 206, cut_port(m, if_name));
}

int smi_rmon_set_datasource(smi_api_client *h, int history_index, const char *if_name)
{
    return entry_port(h, 207, HISTORY, history_index, if_name);
}

int smi_rmon_set_history_index(smi_api_client *h, int history_index, const char *if_name)
{
    return entry_port(h, 208, HISTORY, history_index, if_name);
}

int smi_rmon_get_history_index(smi_api_client *h, int history_index, uint32_t *out)
{
    // The answer is taken from history_info, not from history_index, which is the field that
    // carries the key in the request.
    return entry_word(h, 209, HISTORY, history_index, out, &smi_rmon_msg::history_info);
}

int smi_rmon_set_history_ctrl_interval(smi_api_client *h, int history_index, uint32_t interval,
                                       const char *if_name)
{
    SmiCheck c(h, RMON);
    if (index(c, history_index).rc != 0)
        return c.rc;
    RmonMsg m;
    m.index(HISTORY, history_index);
    // Sent as given, zero included; the index is the one argument that can be refused for its
    // range.
    m.history_interval = interval;
    return send(h, 210, cut_port(m.with(1), if_name));
}

int smi_rmon_get_history_ctrl_interval(smi_api_client *h, int history_index, uint32_t *out)
{
    return entry_word(h, 211, HISTORY, history_index, out, &smi_rmon_msg::history_interval);
}

int smi_rmon_set_history_ctrl_owner(smi_api_client *h, int history_index, const char *owner, const char *if_name)
{
    SmiCheck c(h, RMON);
    if (index(c, history_index).rc != 0)
        return c.rc;
    RmonMsg m;
    // A null owner becomes an empty text instead of an error, so this setter can succeed where the
    // alarm and event owner setters would refuse the argument.
    m.index(HISTORY, history_index);
    // Cut to the 14 characters the field carries.
    smi_set_text(m.history_owner, 15, owner != nullptr ? owner : "");
    return send(h, 212, cut_port(m.with(2), if_name));
}

int smi_rmon_get_history_ctrl_owner(smi_api_client *h, int history_index, char *out)
{
    // Fifteen bytes match the size used when the owner is set: 14 characters and their terminator.
    return entry_bytes(h, 213, HISTORY, history_index, out, &smi_rmon_msg::history_owner, 15);
}

int smi_rmon_history_index_remove(smi_api_client *h, int history_index)
{
    return entry(h, 214, HISTORY, history_index);
}

// ----- alarm entries

int smi_rmon_set_alarm_poll_interval(smi_api_client *h, int alarm_index, uint32_t interval)
{
    SmiCheck c(h, RMON);
    if (index(c, alarm_index).rc != 0)
        return c.rc;
    RmonMsg m;
    // Not limited here, whereas smi_rmon_set_alarm_entry accepts 1 to 3600 for the same field.
    m.alarm_poll_interval = interval;
    return send(h, 215, m.with(4).index(ALARM, alarm_index));
}

int smi_rmon_get_alarm_poll_interval(smi_api_client *h, int alarm_index, uint32_t *out)
{
    return entry_word(h, 216, ALARM, alarm_index, out, &smi_rmon_msg::alarm_poll_interval);
}

int smi_rmon_set_alarm_variable(smi_api_client *h, int alarm_index, const uint8_t *oid)
{
    SmiCheck c(h, RMON);
    // The output pointer check serves an input here: oid is binary data, so the text checks for
    // names and lengths do not fit it.
    if (index(c, alarm_index).out(oid).rc != 0)
        return c.rc;
    RmonMsg m;
    // Reads a fixed SMI_RMON_OID_SIZE bytes, so the caller must supply the whole block even for a
    // short identifier.
    std::memcpy(m.alarm_oid, oid, SMI_RMON_OID_SIZE);
    return send(h, 217, m.with(5).index(ALARM, alarm_index));
}

int smi_rmon_get_alarm_variable(smi_api_client *h, int alarm_index, uint8_t *out)
{
    return entry_get(h, 218, ALARM, alarm_index, out, [&](const smi_rmon_msg &r) {
        // Clearing has to come first, or it would wipe the copied identifier. The caller's buffer
        // must hold SMI_RMON_ALARM_VARIABLE_OUT bytes, and whatever lies beyond the identifier
        // reads as zero.
        std::memset(out, 0, SMI_RMON_ALARM_VARIABLE_OUT);
        std::memcpy(out, r.alarm_oid, SMI_RMON_OID_SIZE);
    });
}

int smi_rmon_set_sample_type(smi_api_client *h, int alarm_index, int type)
{
    // Accepts 1 or 2 and nothing else.
    return entry_value(h, 219, ALARM, alarm_index, type, &smi_rmon_msg::alarm_sample_type, 6, 1, 2);
}

int smi_rmon_get_sample_type(smi_api_client *h, int alarm_index, uint32_t *out)
{
    return entry_word(h, 220, ALARM, alarm_index, out, &smi_rmon_msg::alarm_sample_type);
}

int smi_rmon_set_alarm_startup(smi_api_client *h, int alarm_index, int startup)
{
    // Accepts 1, 2 or 3; zero is refused.
    return entry_value(h, 221, ALARM, alarm_index, startup, &smi_rmon_msg::alarm_startup, 7, 1, 3);
}

int smi_rmon_get_alarm_startup(smi_api_client *h, int alarm_index, uint32_t *out)
{
    return entry_word(h, 222, ALARM, alarm_index, out, &smi_rmon_msg::alarm_startup);
}

int smi_rmon_set_rising_threshold(smi_api_client *h, int alarm_index, const uint8_t *value)
{
    return threshold_set(h, 223, alarm_index, value, &smi_rmon_msg::rising_threshold, 8);
}

int smi_rmon_get_rising_threshold(smi_api_client *h, int alarm_index, uint8_t *out)
{
    return threshold_get(h, 224, alarm_index, out, &smi_rmon_msg::rising_threshold);
}

int smi_rmon_set_falling_threshold(smi_api_client *h, int alarm_index, const uint8_t *value)
{
    return threshold_set(h, 225, alarm_index, value, &smi_rmon_msg::falling_threshold, 9);
}

int smi_rmon_get_falling_threshold(smi_api_client *h, int alarm_index, uint8_t *out)
{
    return threshold_get(h, 226, alarm_index, out, &smi_rmon_msg::falling_threshold);
}

int smi_rmon_set_rising_event_index(smi_api_client *h, int alarm_index, int event)
{
    // The event number has the same limits as an event index, so 0 cannot be sent to detach the
    // alarm from its event. Whether that event exists is not looked up here.
    return entry_value(h, 227, ALARM, alarm_index, event, &smi_rmon_msg::rising_event, 10, 1, INDEX_MAX);
}

int smi_rmon_get_rising_event_index(smi_api_client *h, int alarm_index, uint32_t *out)
{
    return entry_word(h, 228, ALARM, alarm_index, out, &smi_rmon_msg::rising_event);
}

int smi_rmon_set_falling_event_index(smi_api_client *h, int alarm_index, int event)
{
    return entry_value(h, 229, ALARM, alarm_index, event, &smi_rmon_msg::falling_event, 11, 1, INDEX_MAX);
}

int smi_rmon_get_falling_event_index(smi_api_client *h, int alarm_index, uint32_t *out)
{
    return entry_word(h, 230, ALARM, alarm_index, out, &smi_rmon_msg::falling_event);
}

int smi_rmon_set_alarm_owner(smi_api_client *h, int alarm_index, const char *owner)
{
    return entry_text(h, 231, ALARM, alarm_index, owner, &smi_rmon_msg::alarm_owner, 12, 15);
}

int smi_rmon_get_alarm_owner(smi_api_client *h, int alarm_index, char *out)
{
    return entry_bytes(h, 232, ALARM, alarm_index, out, &smi_rmon_msg::alarm_owner, 15);
}

int smi_rmon_set_alarm_entry(smi_api_client *h, int alarm_index, const char *variable, int interval,
                             const uint8_t *rising_threshold, const uint8_t *falling_threshold, int rising_event,
                             int falling_event, const char *owner)
{
    SmiCheck c(h, RMON);
    // The variable is a text here, stored in alarm_variable under tag 13, while
    // smi_rmon_set_alarm_variable sends a binary identifier in alarm_oid under tag 5. The interval
    // may be 1 to 3600, so 3601 is refused.
    text_of(index(c, alarm_index), variable, SMI_RMON_VARIABLE_SIZE).range(interval, 1, 3600);
    // The inner call checks the rising threshold, then the outer one the falling threshold.
    // Neither is compared with the other, so a falling value above the rising one passes.
    threshold(threshold(c, rising_threshold), falling_threshold);
    c.range(rising_event, 1, INDEX_MAX).range(falling_event, 1, INDEX_MAX);
    // This is the first test of rc for the whole list of arguments, so the copies below must stay
    // after it: they read both thresholds without checking the pointers again.
    if (text_of(c, owner, 15).rc != 0)
        return c.rc;
    RmonMsg m;
    m.alarm_poll_interval = uint32_t(interval);
    std::memcpy(m.rising_threshold, rising_threshold, 8);
    std::memcpy(m.falling_threshold, falling_threshold, 8);
    m.rising_event = uint32_t(rising_event);
    m.falling_event = uint32_t(falling_event);
    m.text(m.alarm_owner, owner, 12).text(m.alarm_variable, variable, 13);
    // Each tag stands for a field filled above: 4 the interval, 8 and 9 the thresholds, 10 and 11
    // the events. The owner and the variable got tags 12 and 13 from text. A field added to this
    // request needs its tag added too.
    return send(h, 233, m.with(4).with(8).with(9).with(10).with(11).index(ALARM, alarm_index));
}

int smi_rmon_get_alarm_entry(smi_api_client *h, int alarm_index, uint8_t *out)
{
    // The record is copied as raw bytes without decoding, and out must have room for
    // SMI_RMON_ALARM_ENTRY_SIZE of them.
    return entry_get(h, 234, ALARM, alarm_index, out,
                     [&](const smi_rmon_msg &r) { std::memcpy(out, r.alarm_entry, SMI_RMON_ALARM_ENTRY_SIZE); });
}

int smi_rmon_remove_alarm_index(smi_api_client *h, int alarm_index) { return entry(h, 235, ALARM, alarm_index); }

int smi_rmon_set_alarm_status(smi_api_client *h, int alarm_index, uint32_t status)
{
    SmiCheck c(h, RMON);
    if (index(c, alarm_index).rc != 0)
        return c.rc;
    RmonMsg m;
    m.alarm_status = status;
    // Tags of with2 are numbered apart from those of with: 4 marks alarm_status here, but with(4)
    // marks the poll interval.
    return send(h, 264, m.index(ALARM, alarm_index).with2(4));
}

// ----- event entries

int smi_rmon_remove_event_index(smi_api_client *h, int event_index) { return entry(h, 236, EVENT, event_index); }

int smi_rmon_set_event_index(smi_api_client *h, int event_index) { return entry(h, 237, EVENT, event_index); }

// Collects the event indexes batch by batch, asking again from the last index of each reply until
// that is 0. Whole batches are stored, unused slots included, and the number of slots filled is
// not returned, so the caller should clear the array beforehand if it needs to tell stored slots
// from untouched ones.
int smi_rmon_get_event_index(smi_api_client *h, uint32_t *indexes, size_t capacity)
{
    SmiCheck c(h, RMON);
    if (c.out(indexes).rc != 0)
        return c.rc;
    size_t filled = 0;
    // Zero lies outside the valid entry indexes and asks for the listing from its start.
    uint32_t last = 0;
    for (;;) {
        RmonMsg m;
        // Holds two header words, the count and the last index, followed by room for five indexes:
        // 8 + 5 * 4 = 28. SMI_RMON_EVENT_BATCH must not grow past 5 unless this array and the
        // field it is copied from grow as well.
        uint8_t list[28] = {};
        int rc = get(h, 238, m.index(EVENT, int(last)), [&](const smi_rmon_msg &r) {
            std::memcpy(list, r.event_index_list, sizeof list);
        });
        if (rc != 0)
            return rc;
        uint32_t count = be_get32(list);
        // Becomes the index of the next request, so the daemon can carry on after the entries
        // already delivered.
        last = be_get32(list + 4);
        std::printf("\n event_count %d, event_last_index %d\n", int(count), int(last));
        // Bounded by the batch size too, because count comes from the reply and could otherwise
        // lead the read past the end of list.
        for (uint32_t i = 0; i < count && i < SMI_RMON_EVENT_BATCH; ++i)
            std::printf(" %d ", int(be_get32(list + 8 + 4 * i)));
        for (size_t i = 0; i < SMI_RMON_EVENT_BATCH; ++i) {
            // More batches than the caller has room for: what fits is kept.
            if (filled == capacity) {
                std::fflush(stdout);
                // Earlier slots remain valid to read despite the error. With batches of five and a
                // capacity of 7, the first batch fits, two slots of the second are stored and the
                // third ends the call here.
                return SMI_ERROR;
            }
            indexes[filled] = be_get32(list + 8 + 4 * i);
            std::printf(" %d -  %d", int(filled), int(indexes[filled]));
            ++filled;
        }
        std::fflush(stdout);
        // Tested after the batch is stored, so the final batch is kept. An array filled exactly by
        // it still returns 0, since the capacity test runs only when another slot is needed.
        if (last == 0)
            return 0;
    }
}

int smi_rmon_set_event_active(smi_api_client *h, int event_index) { return entry(h, 239, EVENT, event_index); }

int smi_rmon_get_event_status(smi_api_client *h, int event_index, uint32_t *out)
{
    return entry_word(h, 240, EVENT, event_index, out, &smi_rmon_msg::event_status);
}

int smi_rmon_set_event_status(smi_api_client *h, int event_index, uint32_t status)
{
    // No limits are passed, so entry_value skips its range check and the status is sent as given.
    return entry_value(h, 265, EVENT, event_index, status, &smi_rmon_msg::event_status, 16);
}

int smi_rmon_set_event_community(smi_api_client *h, int event_index, const char *text)
{
    // A community over 127 characters is refused, not cut.
    return entry_text(h, 241, EVENT, event_index, text, &smi_rmon_msg::event_community, 17, 127);
}

int smi_rmon_get_event_community(smi_api_client *h, int event_index, char *out)
{
    return entry_bytes(h, 242, EVENT, event_index, out, &smi_rmon_msg::event_community, 127);
}

int smi_rmon_set_event_description(smi_api_client *h, int event_index, const char *text)
{
    return entry_text(h, 243, EVENT, event_index, text, &smi_rmon_msg::event_description, 18, 255);
}

int smi_rmon_get_event_description(smi_api_client *h, int event_index, char *out)
{
    // Needs a buffer of 255 bytes, as the full width is copied even for a short description.
    return entry_bytes(h, 244, EVENT, event_index, out, &smi_rmon_msg::event_description, 255);
}

int smi_rmon_set_event_owner(smi_api_client *h, int event_index, const char *owner)
{
    return entry_text(h, 245, EVENT, event_index, owner, &smi_rmon_msg::event_owner, 19, 15);
}

int smi_rmon_get_event_owner(smi_api_client *h, int event_index, char *out)
{
    return entry_bytes(h, 246, EVENT, event_index, out, &smi_rmon_msg::event_owner, 15);
}

int smi_rmon_set_event_type(smi_api_client *h, int event_index, int type)
{
    // Tag 25 is for the event's own type; the SNMP event type below has a separate field and tag
    // 26, so setting one does not put the other in the message.
    return event_type(h, 247, event_index, type, &smi_rmon_msg::event_type, 25);
}

int smi_rmon_get_event_type(smi_api_client *h, int event_index, uint32_t *out)
{
    return entry_word(h, 248, EVENT, event_index, out, &smi_rmon_msg::event_type);
}

int smi_rmon_set_snmp_event_type(smi_api_client *h, int event_index, int type)
{
    return event_type(h, 249, event_index, type, &smi_rmon_msg::snmp_event_type, 26);
}

int smi_rmon_get_snmp_event_type(smi_api_client *h, int event_index, uint32_t *out)
{
    return entry_word(h, 250, EVENT, event_index, out, &smi_rmon_msg::snmp_event_type);
}

int smi_rmon_set_snmp_community(smi_api_client *h, int event_index, const char *text)
{
    return entry_text(h, 251, EVENT, event_index, text, &smi_rmon_msg::snmp_community, 27, 127);
}

int smi_rmon_get_snmp_community(smi_api_client *h, int event_index, char *out)
{
    return entry_bytes(h, 252, EVENT, event_index, out, &smi_rmon_msg::snmp_community, 127);
}

int smi_rmon_set_snmp_event_owner(smi_api_client *h, int event_index, const char *owner)
{
    // Stored in the shared owner field, not in event_owner, which smi_rmon_set_event_owner fills.
    // Tag 28 separates it from the owner of a statistics entry.
    return entry_text(h, 253, EVENT, event_index, owner, &smi_rmon_msg::owner, 28, 15);
}

int smi_rmon_get_snmp_event_owner(smi_api_client *h, int event_index, char *out)
{
    return entry_bytes(h, 254, EVENT, event_index, out, &smi_rmon_msg::owner, 15);
}

int smi_rmon_set_snmp_description(smi_api_client *h, int event_index, const char *text)
{
    return entry_text(h, 257, EVENT, event_index, text, &smi_rmon_msg::snmp_description, 30, 255);
}

int smi_rmon_get_snmp_description(smi_api_client *h, int event_index, char *out)
{
    return entry_bytes(h, 258, EVENT, event_index, out, &smi_rmon_msg::snmp_description, 255);
}

// ----- interface counters

int smi_rmon_get_if_stats(smi_api_client *h, const char *if_name, uint8_t *out)
{
    SmiCheck c(h, RMON);
    if (c.out(out).ifname(if_name).rc != 0)
        return c.rc;
    // Keyed by interface name with no entry index. The counters arrive as one block of
    // SMI_RMON_IF_STATS_SIZE bytes, which out must be able to hold.
    return get(h, 259, RmonMsg().port(if_name),
               [&](const smi_rmon_msg &r) { std::memcpy(out, r.if_stats, SMI_RMON_IF_STATS_SIZE); });
}

int smi_rmon_get_if_counter(smi_api_client *h, const char *if_name, uint8_t counter, uint32_t *out)
{
    SmiCheck c(h, RMON);
    if (c.out(out).ifname(if_name).rc != 0)
        return c.rc;
    RmonMsg m;
    // Selects the counter to read. Its number is not checked here, so all values of the byte reach
    // the daemon.
    m.if_counter = counter;
    return get(h, 261, m.port(if_name).with2(1), [&](const smi_rmon_msg &r) { *out = r.if_counter_value; });
}

int smi_rmon_flush_port(smi_api_client *h, const char *if_name)
{
    SmiCheck c(h, RMON);
    if (c.ifname(if_name).rc != 0)
        return c.rc;
    // The name check matters here because the interface name is all that limits the flush to one
    // port.
    return send(h, 262, RmonMsg().port(if_name));
}

int smi_rmon_flush_all_port(smi_api_client *h)
{
    SmiCheck c(h, RMON);
    if (c.rc != 0)
        return c.rc;
    // The message carries no field and no tag; the request number alone asks for all ports, so the
    // handle is the one thing to check.
    return send(h, 263, RmonMsg());
}
