// The switching daemons' message format as the client encodes and decodes it: field order
// and the second-mask marker, integer widths, texts, malformed bodies, the status, service
// and alarm bodies, message ids and the header dump.
#include "smi/smi.h"
#include "util/bytes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the encoders and decoders byte for byte. Small builders (tlv, u32, text, cat) spell out
// the wire bytes, and zeroed gives records whose cindex masks start empty, so a test sets just the
// bits it wants carried. The codec functions take the address of a cursor and of a 16-bit size,
// and return the number of bytes handled or -1. Because both are passed by address, a test sets
// them again before it uses another buffer. The tests share no state, so their order does not
// matter.
typedef std::vector<uint8_t> Bytes;

// Clears the record with memset, so Msg must be a plain struct. A zero cindex means that no field
// is carried, and later checks on untouched fields, such as mac[0] still being 0, depend on this
// start.
template <typename Msg> Msg zeroed()
{
    Msg m;
    std::memset(&m, 0, sizeof m);
    return m;
}

// A failed encoding is reported by the EXPECT and then returned as an empty body, so the caller's
// comparison still runs. Otherwise the buffer is cut from the maximum size to the returned count.
Bytes encode_if(const smi_if_msg &m)
{
    Bytes buf(SMI_MSG_MAX_BODY);
    uint8_t *p = buf.data();
    uint16_t room = uint16_t(buf.size());
    int n = smi_if_encode(&p, &room, &m);
    EXPECT_GE(n, 0);
    buf.resize(size_t(n < 0 ? 0 : n));
    return buf;
}

// The body is taken by value because the decoder needs a writable pointer; the caller's expected
// bytes stay as they were.
int decode_if(Bytes body, smi_if_msg *m)
{
    uint8_t *p = body.data();
    uint16_t size = uint16_t(body.size());
    return smi_if_decode(&p, &size, m);
}

// Builds a big-endian tag and length followed by the value. The length counts the 4 header bytes,
// so tlv(1, u32(1500)) is 00 01 00 08 00 00 05 DC. A length_field of 0 or more is written as
// given, without changing the value bytes, for malformed bodies and for formats whose declared
// length differs from what is carried.
Bytes tlv(uint16_t tag, const Bytes &value, int length_field = -1)
{
    Bytes b(4);
    be_put16(&b[0], tag);
    be_put16(&b[2], uint16_t(length_field < 0 ? value.size() + 4 : length_field));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes r;
    for (auto &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes u32(uint32_t v)
{
    Bytes b(4);
    be_put32(b.data(), v);
    return b;
}

// Pads with zero bytes up to size, or cuts there. When s fills size exactly there is no
// terminator, which the decoding tests use on purpose.
Bytes text(const std::string &s, size_t size)
{
    Bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

}  // namespace

TEST(SmiCodec, FieldsGoOutInBitOrderWithTheMarkerBeforeTheSecondMask)
{
    auto m = zeroed<smi_if_msg>();
    std::strcpy(m.ifname, "eth3");
    m.flags = 2;
    m.mtu = 1500;
    m.phy_state = 1;
    m.ifindex = 5005;
    // The bits are set out of order to show that the output follows bit number, not the order of
    // assignment. Bit 31 announces cindex2, after which tags start again from 0: tag 0 is first
    // ifname and then phy_state, tag 3 first flags and then ifindex.
    m.cindex = (1u << 0) | (1u << 3) | (1u << 1) | (1u << 31);
    m.cindex2 = (1u << 0) | (1u << 3);
    Bytes expected = cat({tlv(0, text("eth3", 20)), tlv(1, u32(1500)), tlv(3, u32(2)), {0, 31, 0, 5},
                          tlv(0, u32(1)), tlv(3, u32(5005))});
    EXPECT_EQ(encode_if(m), expected);

    auto back = zeroed<smi_if_msg>();
    // The count includes the 4-byte marker: 24 + 8 + 8 + 4 + 8 + 8 = 60.
    ASSERT_EQ(decode_if(expected, &back), int(expected.size()));
    EXPECT_EQ(back.cindex, m.cindex);
    EXPECT_EQ(back.cindex2, m.cindex2);
    EXPECT_STREQ(back.ifname, "eth3");
    EXPECT_EQ(back.mtu, 1500u);
    EXPECT_EQ(back.flags, 2u);
    EXPECT_EQ(back.phy_state, 1u);
    EXPECT_EQ(back.ifindex, 5005u);
}

TEST(SmiCodec, WireWidthsOfIntegersAndTextsAsTheRecordGivesThem)
{
    auto m = zeroed<smi_if_msg>();
    // 258 is 0x0102, so just the low byte, 2, goes out under tag 28.
    m.learning = 258;  // carried as one byte
    m.vid = 4094;      // two bytes
    std::memset(m.ifname, 'x', sizeof m.ifname);  // not terminated in the record
    m.cindex = (1u << 28) | (1u << 13) | (1u << 0);
    Bytes body = encode_if(m);
    Bytes name(20, 'x');
    // The encoder puts a zero in the last of the 20 bytes, so an unterminated name loses its final
    // character instead of reaching the peer without an end.
    name[19] = 0;
    EXPECT_EQ(body, cat({tlv(0, name), tlv(13, {0x0F, 0xFE}), tlv(28, {2})}));

    auto v = zeroed<smi_vlan_msg>();
    // The same value takes four bytes in the VLAN record but two in the interface record, so
    // widths belong to the message and not to the kind of value.
    v.vid = 4094;
    v.cindex = 1u << 2;
    Bytes buf(64);
    uint8_t *p = buf.data();
    uint16_t room = 64;
    ASSERT_EQ(smi_vlan_encode(&p, &room, &v), 8);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), tlv(2, {0, 0, 0x0F, 0xFE}));

    auto none = zeroed<smi_if_msg>();
    none.cindex = 1u << 9 | 1u << 31;  // bit 31 without second-mask fields: the marker alone
    EXPECT_EQ(encode_if(none), cat({tlv(9, {0}), {0, 31, 0, 5}}));
    EXPECT_TRUE(encode_if(zeroed<smi_if_msg>()).empty());
}

TEST(SmiCodec, AFieldThatDoesNotFitFailsTheEncoding)
{
    auto m = zeroed<smi_if_msg>();
    m.cindex = (1u << 0) | (1u << 10);
    // 3 bytes cannot hold even a TLV header. 24 bytes hold the name TLV (4 + 20) exactly and leave
    // nothing for tag 10, and with 147 bytes more tag 10 still does not fit. A partly written body
    // therefore counts as a failure, not as a short success.
    for (uint16_t room : {uint16_t(3), uint16_t(24), uint16_t(24 + 147)}) {
        SCOPED_TRACE(room);
        Bytes buf(room);
        uint8_t *p = buf.data();
        uint16_t size = room;
        EXPECT_EQ(smi_if_encode(&p, &size, &m), -1);
    }
}

TEST(SmiCodec, MalformedBodiesFailAndWellFormedOddOnesDecode)
{
    // The results are bytes consumed. An unknown tag is stepped over by its length field: 8 + 7 +
    // 8 = 23. The marker counts as 4 bytes although its length field says 5, so 8 + 4 = 12 and it
    // does not run past the end. In the longer integer TLV the last four bytes also read as an
    // empty TLV with tag 40, so 12 comes out whichever way the reader moves.
    struct Case {
        const char *what;
        Bytes body;
        int result;
    } cases[] = {
        {"empty body", {}, -1},
        {"shorter than a TLV header", {0, 0, 0}, -1},
        {"length field 3", tlv(1, {}, 3), -1},
        {"TLV running past the body", cat({tlv(1, u32(7)), {0, 2, 0, 40, 1, 2}}), -1},
        {"a stray byte after a TLV", cat({tlv(1, u32(7)), {9}}), -1},
        {"unknown tag between two known ones", cat({tlv(1, u32(7)), tlv(16 + 100, {1, 2, 3}), tlv(2, u32(9))}), 23},
        {"marker as the last TLV", cat({tlv(1, u32(7)), {0, 31, 0, 5}}), 12},
        {"integer carried in a longer TLV", tlv(2, {0, 0, 0, 9, 0, 40, 0, 4}), 12},
        {"text longer than its field", tlv(0, text(std::string(40, 'a'), 40)), 44},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto m = zeroed<smi_if_msg>();
        EXPECT_EQ(decode_if(c.body, &m), c.result);
        // The extra checks are chosen by the first word of the row's description, so rewording a
        // row can silently switch them off.
        if (std::string(c.what).starts_with("unknown")) {
            EXPECT_EQ(m.mtu, 7u);
            EXPECT_EQ(m.bandwidth, 9u);
            // Tag 116 must leave no trace in the mask; comparing the whole word catches a stray
            // bit, such as 116 modulo 32 = 20.
            EXPECT_EQ(m.cindex, (1u << 1) | (1u << 2));
        }
        if (std::string(c.what).starts_with("text")) {
            EXPECT_EQ(std::string(m.ifname), std::string(19, 'a'));
        }
        if (std::string(c.what).starts_with("marker")) {
            // The marker sets bit 31 even when no second-mask field follows.
            EXPECT_EQ(m.cindex, (1u << 1) | (1u << 31));
        }
    }
}

TEST(SmiCodec, AlarmBodiesKeepTextsLiterallyAndCutThemToTheirField)
{
    // The text is 604 bytes without a terminator. It is cut to 511 characters plus a zero, while
    // the returned count still covers the full body.
    Bytes body = cat({tlv(0, u32(0)), tlv(1, u32(26)), tlv(3, text(std::string(600, 'w') + "%s%n", 604))});
    auto a = zeroed<api_msg_alarm>();
    uint8_t *p = body.data();
    uint16_t size = uint16_t(body.size());
    ASSERT_EQ(smi_alarm_decode(&p, &size, &a), int(body.size()));
    EXPECT_EQ(std::string(a.text), std::string(511, 'w'));
    EXPECT_EQ(a.alarm_id, 26u);
    // 0xB is bits 0, 1 and 3, the three tags carried.
    EXPECT_EQ(a.cindex, 0xBu);

    Bytes pct = cat({tlv(0, u32(2)), tlv(1, u32(19)), tlv(3, text("50% %s lost", 12)), tlv(8, {1, 2, 3})});
    auto b = zeroed<api_msg_alarm>();
    p = pct.data();
    size = uint16_t(pct.size());
    ASSERT_GT(smi_alarm_decode(&p, &size, &b), 0);
    // The percent signs must come through unchanged, which would fail if the text were used as a
    // format string.
    EXPECT_STREQ(b.text, "50% %s lost");
    EXPECT_EQ(Bytes(b.loc, b.loc + 4), Bytes({1, 2, 3, 0}));  // a short block is copied as carried

    Bytes tiny = tlv(0, u32(2));  // 8 bytes: below the alarm's 12
    p = tiny.data();
    size = uint16_t(tiny.size());
    auto c = zeroed<api_msg_alarm>();
    EXPECT_EQ(smi_alarm_decode(&p, &size, &c), -1);
}

TEST(SmiCodec, StatusAndServiceBodies)
{
    auto st = zeroed<smi_status_msg>();
    // The status body has no TLVs: a 4-byte code, then text up to the end of the body. 1100
    // characters are cut to 1023 plus a zero.
    Bytes status = cat({u32(uint32_t(-7)), text(std::string(1100, 't'), 1100)});
    uint8_t *p = status.data();
    uint16_t size = uint16_t(status.size());
    ASSERT_GT(smi_status_decode(&p, &size, &st), 0);
    EXPECT_EQ(st.status_code, -7);
    EXPECT_EQ(std::string(st.text), std::string(1023, 't'));

    Bytes shortest = cat({u32(3), text("ok", 4)});
    p = shortest.data();
    // 8 bytes is the smallest accepted body. The same buffer offered as 7 bytes is refused.
    size = 8;
    ASSERT_EQ(smi_status_decode(&p, &size, &st), 8);
    EXPECT_STREQ(st.text, "ok");
    p = shortest.data();
    size = 7;
    EXPECT_EQ(smi_status_decode(&p, &size, &st), -1);

    Bytes out(1100);
    p = out.data();
    size = uint16_t(out.size());
    st.status_code = -3;
    // The encoder sends the whole text field whatever the string's length: 4 + 1024 = 1028,
    // although the text is now "ok".
    EXPECT_EQ(smi_status_encode(&p, &size, &st), 1028);

    // A service body is 16 fixed bytes with optional TLVs after them, so a 6-byte TLV gives 22.
    // Two leftover bytes, a fixed part of 15 bytes and a length field below 4 each fail.
    Bytes fixed = cat({{0, 1, 0, 0}, u32(1), u32(2), u32(3)});
    struct Case {
        Bytes body;
        int result;
    } cases[] = {{fixed, 16}, {cat({fixed, tlv(7, {1, 2})}), 22}, {cat({fixed, {0, 7}}), -1},
                 {Bytes(fixed.begin(), fixed.end() - 1), -1}, {cat({fixed, tlv(7, {}, 2)}), -1}};
    for (auto &c : cases) {
        smi_service_msg sv;
        p = c.body.data();
        size = uint16_t(c.body.size());
        EXPECT_EQ(smi_service_decode(&p, &size, &sv), c.result);
    }
}

TEST(SmiCodec, HeadersIdsAndTheHeaderDump)
{
    uint8_t buf[8];
    uint8_t *p = buf;
    uint16_t size = 8;
    smi_msg_header h{2, 1036, 42};
    ASSERT_EQ(smi_msg_encode_header(&p, &size, &h), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes({0, 2, 0x04, 0x0C, 0, 0, 0, 42}));
    p = buf;
    size = 7;
    // The dump below prints this same h, so it also needs the failed decode to leave the header's
    // values in place.
    EXPECT_EQ(smi_msg_decode_header(&p, &size, &h), -1);

    char dump[256];
    smi_header_dump_text(&h, dump, sizeof dump);
    EXPECT_STREQ(dump, "API Message Header\n Message type: Status message (2)\n Message length: 1036\n"
                       " Message ID: 0x0000002a\n");
    EXPECT_STREQ(smi_msg_type_name(22), "Interface get statistics");
    EXPECT_STREQ(smi_msg_type_name(503), "Unknown");

    EXPECT_EQ(smi_next_message_id(0), 1u);
    EXPECT_EQ(smi_next_message_id(41), 42u);
    // The largest id wraps to 1, so 0 is not given out.
    EXPECT_EQ(smi_next_message_id(4294967295u), 1u);
}

TEST(SmiCodec, SpanningTreeIntegersTravelAsFourBytesUnderTheirRecordWidthsLength)
{
    // What goes out: the carried bytes and the declared length of each width.
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; each sets the
        // mask bit together with its field.
        void (*fill)(smi_mstp_msg *);
        Bytes wire;
    } cases[] = {
        {"16-bit port priority", [](smi_mstp_msg *m) { m->cindex = 1u << 18; m->port_priority = 128; },
         tlv(18, u32(0x80), 6)},
        {"signed 16-bit MSTI port priority", [](smi_mstp_msg *m) { m->cindex = 1u << 29; m->msti_port_priority = -16; },
         tlv(29, u32(0xFFFFFFF0), 6)},
        {"8-bit BPDU filter", [](smi_mstp_msg *m) { m->cindex = 1u << 22; m->port_bpdu_filter = 1; },
         tlv(22, u32(1), 5)},
        {"VLAN id as two bytes", [](smi_mstp_msg *m) { m->cindex = 1u << 2; m->vid = 4094; }, tlv(2, {0x0F, 0xFE}, 6)},
        {"second-mask word after the marker",
         [](smi_mstp_msg *m) { m->cindex = 1u << 31; m->cindex2 = 1u << 0; m->max_hops = 20; },
         cat({tlv(31, {}, 5), tlv(0, u32(20), 8)})},
        {"the MAC address text is never carried",
         [](smi_mstp_msg *m) { m->cindex = 1u << 31; m->cindex2 = 1u << 8; std::strcpy(m->mac, "00:20:8f"); },
         tlv(31, {}, 5)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto m = zeroed<smi_mstp_msg>();
        c.fill(&m);
        Bytes buf(SMI_MSG_MAX_BODY);
        uint8_t *p = buf.data();
        uint16_t room = uint16_t(buf.size());
        int n = smi_mstp_encode(&p, &room, &m);
        ASSERT_GE(n, 0);
        buf.resize(size_t(n));
        EXPECT_EQ(buf, c.wire);
    }

    // What comes in: the reader moves by the carried width, not the length field, so a
    // field after an 8-bit or 16-bit one is found.
    Bytes body = cat({tlv(22, u32(1), 5), tlv(7, u32(1), 8), tlv(29, u32(0xFFFFFFF0), 6), tlv(2, {0x0F, 0xFE}, 6),
                      tlv(31, {}, 5), tlv(8, Bytes(18, 'x'), 22), tlv(10, u32(0x101), 8)});
    // Moving by the declared length of 5 after tag 22 would land inside its four value bytes and
    // misread the next header. The text under tag 8 is stepped over instead, setting neither mac
    // nor its mask bit.
    auto m = zeroed<smi_mstp_msg>();
    uint8_t *p = body.data();
    uint16_t size = uint16_t(body.size());
    ASSERT_EQ(smi_mstp_decode(&p, &size, &m), int(body.size()));
    EXPECT_EQ(m.port_bpdu_filter, 1);
    EXPECT_EQ(m.edge, 1u);
    EXPECT_EQ(uint16_t(m.msti_port_priority), 0xFFF0);
    EXPECT_EQ(m.vid, 4094);
    // 0x101 was carried, and just its low byte is kept.
    EXPECT_EQ(m.bridge_status, 1);
    EXPECT_EQ(m.cindex, (1u << 22) | (1u << 7) | (1u << 29) | (1u << 2) | (1u << 31));
    EXPECT_EQ(m.cindex2, 1u << 10);
    EXPECT_EQ(m.mac[0], '\0');
}

TEST(SmiCodec, QosFieldsKeepTheirCarriedWidths)
{
    auto m = zeroed<smi_qos_msg>();
    m.cindex = (1u << 19) | (1u << 24) | (1u << 29) | (1u << 22) | (1u << 31);
    m.cindex2 = 1u << 4;
    m.queue = 2;
    m.queue_weight = 4;
    m.global_flag = 1;
    m.vid = 4094;
    // One byte is carried, so 258 comes back as 2; this field does not survive the round trip.
    m.da_pri_override = 258;
    Bytes buf(SMI_MSG_MAX_BODY);
    uint8_t *p = buf.data();
    uint16_t room = uint16_t(buf.size());
    int n = smi_qos_encode(&p, &room, &m);
    ASSERT_GE(n, 0);
    buf.resize(size_t(n));
    EXPECT_EQ(buf, cat({tlv(19, {2}), tlv(22, {0x0F, 0xFE}), tlv(24, {4}), tlv(29, u32(1)), tlv(31, {}, 5),
                        tlv(4, {2})}));
    auto back = zeroed<smi_qos_msg>();
    p = buf.data();
    uint16_t size = uint16_t(buf.size());
    ASSERT_EQ(smi_qos_decode(&p, &size, &back), n);
    EXPECT_EQ(back.queue, 2);
    EXPECT_EQ(back.vid, 4094);
    EXPECT_EQ(back.da_pri_override, 2u);
    EXPECT_EQ(back.cindex2, 1u << 4);
}
