// LLDP requests of the ONM daemon: the local system name and description, the chassis id
// and management address advertised, each port's admin mode, transmitted TLVs and timers,
// and the reads of a port's counters and of the neighbours learned on it.
#include "smi/smi_internal.h"

namespace {

// Kept as an int because SmiCheck and smi_exchange take the module number in that form.
constexpr int ONM = SMI_AC_ONM_MODULE;

// The setter has to be called port: smi_port_set and smi_port_get build their request through
// Builder::port. It copies the name and sets bit 0, and relies on a null or overlong name having
// been refused already.
struct LldpMsg : SmiMsg<smi_lldp_msg, LldpMsg> {
    LldpMsg &port(const char *n) { return text(if_name, n, 0); }
};

// The copy step is empty, so whatever the daemon returns in the reply record is dropped and the
// caller gets only the result code.
int send(smi_api_client *h, uint16_t type, const smi_lldp_msg &m)
{
    return smi_exchange(h, ONM, &smi_lldp_kind, type, m, [](const smi_lldp_msg &) {});
}

// copy runs only when the result is 0 and a reply was decoded; otherwise the caller's output stays
// as it was.
template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_lldp_msg &m, Copy copy)
{
    return smi_exchange(h, ONM, &smi_lldp_kind, type, m, copy);
}

// T comes from the member pointer, so the long is narrowed to the field's own width inside
// smi_port_set. The default limits 0 and -1 switch the range test off.
template <typename T>
int port_set(smi_api_client *h, uint16_t type, const char *name, long value, T smi_lldp_msg::*field, unsigned tag,
             long low = 0, long high = -1)
{
    return smi_port_set<LldpMsg>(h, ONM, &smi_lldp_kind, type, name, value, field, tag, low, high);
}

// The field's type and the output's type are deduced separately, so a value is converted to what
// the caller asked for. A negative tag leaves the field's presence bit out of the request.
template <typename T, typename Out>
int port_get(smi_api_client *h, uint16_t type, const char *name, Out *out, T smi_lldp_msg::*field, int tag)
{
    return smi_port_get<LldpMsg>(h, ONM, &smi_lldp_kind, type, name, out, field, tag);
}

// A text field of its own: null -4, longer than the field -3.
template <size_t N> int text_set(smi_api_client *h, uint16_t type, char (smi_lldp_msg::*field)[N], unsigned tag,
                                 const char *value, bool of_port = false, const char *port = nullptr)
{
    // The port, when there is one, is checked before the text, so its error is the one returned if
    // both are bad.
    SmiCheck c(h, ONM);
    if (of_port)
        c.ifname(port);
    // N is deduced from the field itself, so the check and the copy below use the same size: the
    // longest text accepted is N - 1 characters, which leaves room for the NUL.
    if (c.name(value).length(value, N).rc != 0)
        return c.rc;
    LldpMsg m;
    if (of_port)
        m.port(port);
    return send(h, type, m.text(m.*field, value, tag));
}

// For texts of the whole system, so no port is named. The full N bytes of the field are copied
// whatever the text's length, and the caller's buffer must be that large.
template <size_t N> int text_get(smi_api_client *h, uint16_t type, char (smi_lldp_msg::*field)[N], unsigned tag,
                                 char *out)
{
    SmiCheck c(h, ONM);
    if (c.out(out).rc != 0)
        return c.rc;
    return get(h, type, LldpMsg().with(tag), [&](const smi_lldp_msg &r) { std::memcpy(out, r.*field, N); });
}

}  // namespace

// Disabling has a type of its own and sends no admin status, only the port name.
int smi_lldp_disable_port(smi_api_client *h, const char *if_name)
{
    SmiCheck c(h, ONM);
    if (c.ifname(if_name).rc != 0)
        return c.rc;
    return send(h, 289, LldpMsg().port(if_name));
}

int smi_lldp_enable_port(smi_api_client *h, const char *if_name, int admin)
{
    // The accepted values 2, 4 and 8 are not a range, so they are tested by hand. This comes
    // before the module and name checks and prints nothing: a 3 returns SMI_ERROR even when the
    // name is null too.
    if (admin != 2 && admin != 4 && admin != 8)
        return SMI_ERROR;
    return port_set(h, 290, if_name, admin, &smi_lldp_msg::admin_status, 1);
}

// The checks run port, null text, text length; a text of SMI_LLDP_TEXT_SIZE characters or more is
// refused, not cut.
int smi_lldp_set_locally_assigned_string(smi_api_client *h, const char *if_name, const char *text)
{
    SmiCheck c(h, ONM);
    if (c.ifname(if_name).name(text).length(text, SMI_LLDP_TEXT_SIZE).rc != 0)
        return c.rc;
    LldpMsg m;
    m.port(if_name);
    return send(h, 291, m.text(m.locally_assigned_string, text, 2));
}

// Built by hand because text_get cannot name a port. The whole field is copied, so the output
// needs SMI_LLDP_TEXT_SIZE bytes.
int smi_lldp_get_locally_assigned_string(smi_api_client *h, const char *if_name, char *out)
{
    SmiCheck c(h, ONM);
    if (c.out(out).ifname(if_name).rc != 0)
        return c.rc;
    return get(h, 292, LldpMsg().port(if_name), [&](const smi_lldp_msg &r) {
        std::memcpy(out, r.locally_assigned_string, SMI_LLDP_TEXT_SIZE);
    });
}

// The flags replace what is sent as one 16-bit value and are not tested; to change one flag a
// caller has to read the present set first and send it back altered.
int smi_lldp_set_port_basic_tlvs_enable(smi_api_client *h, const char *if_name, uint16_t flags)
{
    return port_set(h, 293, if_name, flags, &smi_lldp_msg::tlv_flag, 3);
}

int smi_lldp_get_port_basic_tlvs_enable(smi_api_client *h, const char *if_name, uint16_t *out)
{
    return port_get(h, 294, if_name, out, &smi_lldp_msg::tlv_flag, 3);
}

int smi_lldp_set_port_msg_tx_hold_count(smi_api_client *h, const char *if_name, int hold)
{
    // Tag 4, then the limits: a hold count of 2 to 10 is sent, while 1 or 11 gives SMI_ERR_RANGE.
    return port_set(h, 295, if_name, hold, &smi_lldp_msg::tx_hold, 4, 2, 10);
}

int smi_lldp_get_port_msg_tx_hold_count(smi_api_client *h, const char *if_name, uint32_t *out)
{
    return port_get(h, 296, if_name, out, &smi_lldp_msg::tx_hold, 4);
}

int smi_lldp_set_port_msg_tx_interval(smi_api_client *h, const char *if_name, int interval)
{
    // The first 5 is the tag and the second the lowest interval; the highest is 32768.
    return port_set(h, 297, if_name, interval, &smi_lldp_msg::tx_interval, 5, 5, 32768);
}

int smi_lldp_get_port_msg_tx_interval(smi_api_client *h, const char *if_name, uint32_t *out)
{
    return port_get(h, 298, if_name, out, &smi_lldp_msg::tx_interval, 5);
}

int smi_lldp_set_port_reinit_delay(smi_api_client *h, const char *if_name, int delay)
{
    // Tag 6 with limits 1 to 10, so a delay of 0 is refused.
    return port_set(h, 299, if_name, delay, &smi_lldp_msg::reinit_delay, 6, 1, 10);
}

int smi_lldp_get_port_reinit_delay(smi_api_client *h, const char *if_name, uint32_t *out)
{
    return port_get(h, 300, if_name, out, &smi_lldp_msg::reinit_delay, 6);
}

int smi_lldp_set_port_tx_delay(smi_api_client *h, const char *if_name, int delay)
{
    // Tag 11 with limits 1 to 8192; the get below must name the same tag.
    return port_set(h, 303, if_name, delay, &smi_lldp_msg::tx_delay, 11, 1, 8192);
}

int smi_lldp_get_port_tx_delay(smi_api_client *h, const char *if_name, uint32_t *out)
{
    return port_get(h, 304, if_name, out, &smi_lldp_msg::tx_delay, 11);
}

// The address is optional: when null, the field goes out as zeros with its presence bit still set.
// Limit, type and interval are sent without a range test.
int smi_lldp_set_port_too_many_neighbours(smi_api_client *h, const char *if_name, uint32_t limit, uint8_t type,
                                          const uint8_t *mac, uint32_t interval)
{
    SmiCheck c(h, ONM);
    if (c.ifname(if_name).rc != 0)
        return c.rc;
    LldpMsg m;
    m.port(if_name);
    m.neighbour_limit = limit;
    m.neighbour_type = type;
    if (mac != nullptr)
        std::memcpy(m.neighbour_mac, mac, SMI_ETHER_ADDR_LEN);
    m.neighbour_interval = interval;
    // Bits 7 to 10 are set together, which with the port's bit 0 makes a mask of 0x781.
    return send(h, 301, m.with(7).with(8).with(9).with(10));
}

// Type and address are inputs that go out with the question, while limit and interval are outputs.
int smi_lldp_get_port_too_many_neighbours(smi_api_client *h, const char *if_name, uint32_t *limit, uint8_t type,
                                          const uint8_t *mac, uint32_t *interval)
{
    SmiCheck c(h, ONM);
    if (c.out(limit).out(interval).ifname(if_name).rc != 0)
        return c.rc;
    LldpMsg m;
    m.port(if_name);
    m.neighbour_type = type;
    if (mac != nullptr)
        std::memcpy(m.neighbour_mac, mac, SMI_ETHER_ADDR_LEN);
    // The same four bits as in the set are named, though limit and interval are still 0 in the
    // request; their values are taken from the reply.
    return get(h, 302, m.with(7).with(8).with(9).with(10), [&](const smi_lldp_msg &r) {
        *limit = r.neighbour_limit;
        *interval = r.neighbour_interval;
    });
}

// A null text gives SMI_ERR_NAME_NULL, so a caller cannot use null to clear the description.
int smi_lldp_set_system_description(smi_api_client *h, const char *text)
{
    return text_set(h, 305, &smi_lldp_msg::system_description, 12, text);
}

int smi_lldp_get_system_description(smi_api_client *h, char *out)
{
    return text_get(h, 306, &smi_lldp_msg::system_description, 12, out);
}

int smi_lldp_set_system_name(smi_api_client *h, const char *text)
{
    return text_set(h, 307, &smi_lldp_msg::system_name, 13, text);
}

int smi_lldp_get_system_name(smi_api_client *h, char *out)
{
    return text_get(h, 308, &smi_lldp_msg::system_name, 13, out);
}

// The address travels as text, and only its length is tested here, not its form.
int smi_lldp_set_chassis_ip_address(smi_api_client *h, const char *address)
{
    return text_set(h, 316, &smi_lldp_msg::chassis_ip_address, 19, address);
}

int smi_lldp_get_chassis_ip_address(smi_api_client *h, char *out)
{
    return text_get(h, 317, &smi_lldp_msg::chassis_ip_address, 19, out);
}

int smi_lldp_set_port_description(smi_api_client *h, const char *if_name, const char *text)
{
    // The true makes text_set check the port and add it to the request, unlike the system-wide
    // texts.
    return text_set(h, 318, &smi_lldp_msg::port_description, 21, text, true, if_name);
}

// The address is required here, and a null one gives SMI_ERROR after the name has passed its
// checks. The output receives SMI_LLDP_REM_MAC_ARR_SIZE bytes whatever the number of neighbours.
int smi_lldp_get_rem_macs_on_port(smi_api_client *h, const char *if_name, uint8_t *out, uint32_t flag,
                                  const uint8_t *mac)
{
    SmiCheck c(h, ONM);
    if (c.out(out).ifname(if_name).out(mac).rc != 0)
        return c.rc;
    LldpMsg m;
    m.port(if_name);
    std::memcpy(m.neighbour_mac, mac, SMI_ETHER_ADDR_LEN);
    m.rem_mac_flag = flag;
    return get(h, 309, m.with(9).with(20),
               [&](const smi_lldp_msg &r) { std::memcpy(out, r.rem_mac_arr, SMI_LLDP_REM_MAC_ARR_SIZE); });
}

int smi_lldp_get_port(smi_api_client *h, const char *if_name, const uint8_t *mac, smi_lldp_remote_info *out)
{
    SmiCheck c(h, ONM);
    if (c.out(out).ifname(if_name).out(mac).rc != 0)
        return c.rc;
    LldpMsg m;
    m.port(if_name);
    // The question is asked inside the answer's own structure: the neighbour's address is written
    // at its offset in the otherwise zero block, bit 15 marks the block as present, and the
    // reply's block is copied out whole.
    std::memcpy(m.remote_info.raw + SMI_LLDP_REMOTE_MAC_OFFSET, mac, SMI_ETHER_ADDR_LEN);
    return get(h, 310, m.with(15), [&](const smi_lldp_msg &r) { *out = r.remote_info; });
}

// The field is a structure, not a number; the same helper copies it whole, and the request names
// it with tag 16.
int smi_lldp_get_port_statistics(smi_api_client *h, const char *if_name, smi_lldp_port_statistics *out)
{
    return port_get(h, 311, if_name, out, &smi_lldp_msg::port_statistics, 16);
}

// Applies to no particular port, so bit 14 is the only one set. A null address gives SMI_ERROR.
int smi_lldp_set_hardware_address(smi_api_client *h, const uint8_t *mac)
{
    SmiCheck c(h, ONM);
    if (c.out(mac).rc != 0)
        return c.rc;
    LldpMsg m;
    std::memcpy(m.hardware_addr, mac, SMI_ETHER_ADDR_LEN);
    return send(h, 312, m.with(14));
}

// The output must have room for SMI_ETHER_ADDR_LEN bytes and is left alone when no reply is
// decoded.
int smi_lldp_get_hardware_address(smi_api_client *h, uint8_t *out)
{
    SmiCheck c(h, ONM);
    if (c.out(out).rc != 0)
        return c.rc;
    return get(h, 313, LldpMsg().with(14),
               [&](const smi_lldp_msg &r) { std::memcpy(out, r.hardware_addr, SMI_ETHER_ADDR_LEN); });
}

int smi_lldp_set_chassis_id_type(smi_api_client *h, const char *if_name, uint32_t type)
{
    return port_set(h, 314, if_name, type, &smi_lldp_msg::chassis_id_type, 18);
}

int smi_lldp_get_chassis_id_type(smi_api_client *h, const char *if_name, uint32_t *out)
{
    // The -1 keeps tag 18 out of the request, so the daemon gets the port name alone.
    return port_get(h, 315, if_name, out, &smi_lldp_msg::chassis_id_type, -1);
}

// The subtype is sent under tag 22 without a range test, so a value the daemon does not know is
// not stopped here.
int smi_lldp_set_mgmt_address_sub_type(smi_api_client *h, const char *if_name, uint32_t subtype)
{
    return port_set(h, 319, if_name, subtype, &smi_lldp_msg::mgmt_address_sub_type, 22);
}
