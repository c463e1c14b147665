// sim-images: the radio images a unit's firmware package carries, as the simulated modem
// chip and outdoor unit take them, and their broken forms for the loaders' tests.
//
//   sim-images DIR                  writes every image that DIR does not hold yet
//   sim-images DIR NAME FORM        writes image NAME in FORM over what DIR holds
//
// Images (under DIR/usr/local/lib):
//   idu_fw/pvg610.fw   the modem chip's firmware: 4 bytes not sent, the 20-byte boot header
//                      (bytes 0..2 the version a.b.c, bytes 8..11 the size S of the data
//                      region, little-endian), the 8192-byte first stage, records of an
//                      8-byte header (bytes 6..7 the data length D, little-endian) and D
//                      bytes, the 4-byte end word, and the checksum: the little-endian word
//                      sum of bytes 4..L-5 XOR 0xDEADBEEF, stored little-endian
//   rfu/corvane.fw     the outdoor unit's FPGA image: 'P', the header length L, L-2 header
//                      bytes, then the payload (it holds 0xC0 and 0xDB, which the serial
//                      framing escapes)
//   rfu/MODEL.sw       the outdoor unit's software, MODEL one of corvane, pellite, tobrin,
//                      dunmoor, ralvek, oster, rfuq, wendolite: the same header, then an
//                      S0 record, ten S3 records (five at 0x0000xxxx, five at 0x0020xxxx)
//                      and an S7 record, each ending in CR LF, with valid checksums
//
// Forms (each breaks exactly one check):
//   good               the image as above
//   short              pvg610.fw: 8191 bytes; the others: 1 byte (no whole header)
//   bad-checksum       pvg610.fw: a first-stage byte changed after the checksum was taken;
//                      *.sw: the checksum of the third record is wrong
//   bad-header-length  corvane.fw, *.sw: the header length reaches past the end of the file
//   past-end           pvg610.fw: the second record's length runs past the image (the
//                      checksum fits); *.sw: the last record claims more characters than the
//                      text holds (no S7 record)
//   type5              *.sw: an S5 record (a count of the records) before the S7 record
//   long-record        *.sw: an S3 record of 4 + 2 x 0x7E = 256 characters
#include "control.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

const char *const MODELS[] = {"corvane", "pellite", "tobrin", "dunmoor", "ralvek", "oster", "rfuq", "wendolite"};
const uint8_t VERSION[3] = {4, 2, 17};
constexpr size_t FIRST_STAGE = 8192, RECORD_HEADER = 8;
constexpr size_t RECORDS = 3, RECORD_DATA = 240;  // 8 + D fills one 248-byte message

void put_le32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

Bytes modem_firmware(const std::string &form)
{
    size_t region = FIRST_STAGE + RECORDS * (RECORD_HEADER + RECORD_DATA);  // S
    Bytes img(24 + region + 4 + 4, 0);
    std::memcpy(img.data(), "PVG6", 4);
    img[4] = VERSION[0];
    img[5] = VERSION[1];
    img[6] = VERSION[2];
    put_le32(img, 8, 0x00100000);  // where the chip starts the firmware
    put_le32(img, 12, uint32_t(region));
    for (size_t i = 0; i < FIRST_STAGE; i++)
        img[24 + i] = uint8_t(i * 7 + 3);
    size_t at = 24 + FIRST_STAGE;
    for (size_t r = 0; r < RECORDS; r++) {
        put_le32(img, at, uint32_t(0x00200000 + r * RECORD_DATA));  // load address
        img[at + 6] = uint8_t(RECORD_DATA);
        img[at + 7] = uint8_t(RECORD_DATA >> 8);
        if (form == "past-end" && r == 1)
            img[at + 7] = 0x40;  // 16384 + D bytes: far past the image
        for (size_t i = 0; i < RECORD_DATA; i++)
            img[at + RECORD_HEADER + i] = uint8_t(r * 31 + i);
        at += RECORD_HEADER + RECORD_DATA;
    }
    put_le32(img, at, 0x600DF00D);  // end word
    put_le32(img, img.size() - 4, sim_chip_checksum(img.data() + 4, img.size() - 8));
    if (form == "bad-checksum")
        img[24 + 100] ^= 0x01;
    if (form == "short")
        img.resize(FIRST_STAGE - 1);
    return img;
}

Bytes with_header(const Bytes &body, const std::string &form)
{
    static const std::string rest = "SIMRFU";  // the header's rest, skipped by the loaders
    // Built as one text first: g++ 12 at -O2 took an insert behind the two header bytes
    // for an overflow.
    std::string head = std::string("P") + char(2 + rest.size()) + rest;
    Bytes out(head.begin(), head.end());
    if (form == "bad-header-length")
        out[1] = 0xFF;  // more than the whole file
    out.insert(out.end(), body.begin(), body.end());
    if (form == "bad-header-length")
        out.resize(100);
    if (form == "short")
        out.resize(1);
    return out;
}

Bytes fpga_image(const std::string &form)
{
    Bytes body;
    for (unsigned i = 0; i < 300; i++)
        body.push_back(i % 50 == 7 ? 0xC0 : i % 50 == 21 ? 0xDB : uint8_t(i * 13 + 1));
    return with_header(body, form);
}

std::string record(char type, uint8_t count_override, uint32_t addr, int addr_bytes, const Bytes &data,
                   bool bad_sum = false)
{
    unsigned n = unsigned(addr_bytes) + unsigned(data.size()) + 1;
    unsigned sum = n;
    std::string s = "S";
    s += type;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", count_override != 0 ? count_override : n);
    s += hex;
    for (int i = addr_bytes - 1; i >= 0; i--) {
        uint8_t b = uint8_t(addr >> (8 * i));
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        s += hex;
    }
    for (uint8_t b : data) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        s += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X", uint8_t(~sum + (bad_sum ? 1 : 0)));
    return s + hex + "\r\n";
}

Bytes software_image(const std::string &model, const std::string &form)
{
    std::string text = record('0', 0, 0, 2, Bytes(model.begin(), model.end()));
    for (unsigned r = 0; r < 10; r++) {
        uint32_t addr = (r < 5 ? 0x00000100u : 0x00200000u) + (r % 5) * 16;
        Bytes data;
        for (unsigned i = 0; i < 16; i++)
            data.push_back(uint8_t(model[i % model.size()] + r * 16 + i));
        if (form == "long-record" && r == 4)
            data.resize(0x7E - 5);  // N = 0x7E: 256 characters
        text += record('3', 0, addr, 4, data, form == "bad-checksum" && r == 2);
    }
    if (form == "type5")
        text += record('5', 0, 10, 2, {});
    if (form == "past-end")
        text += record('3', 0x40, 0x00200050, 4, Bytes(4, 0x55));  // 0x40 pairs promised, 9 given
    else
        text += record('7', 0, 0, 4, {});
    return with_header(Bytes(text.begin(), text.end()), form);
}

bool write_file(const std::string &path, const Bytes &b)
{
    std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, b.data(), b.size()) == ssize_t(b.size());
    ok = ::close(fd) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

bool known_form(const std::string &name, const std::string &form)
{
    bool fw = name == "pvg610.fw", fpga = name == "corvane.fw";
    if (form == "good" || form == "short")
        return true;
    if (form == "bad-checksum" || form == "past-end")
        return !fpga;
    if (form == "bad-header-length")
        return !fw;
    return (form == "type5" || form == "long-record") && !fw && !fpga;
}

// The image NAME in FORM, or an empty buffer for a name no image has.
Bytes image(const std::string &name, const std::string &form)
{
    if (name == "pvg610.fw")
        return modem_firmware(form);
    if (name == "corvane.fw")
        return fpga_image(form);
    for (const char *m : MODELS)
        if (name == std::string(m) + ".sw")
            return software_image(m, form);
    return {};
}

std::string path_of(const std::string &root, const std::string &name)
{
    return root + (name == "pvg610.fw" ? "/usr/local/lib/idu_fw/" : "/usr/local/lib/rfu/") + name;
}

int usage()
{
    std::fprintf(stderr, "usage: sim-images DIR [NAME FORM]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 4)
        return usage();
    std::string root = argv[1];
    for (const char *dir : {"/usr", "/usr/local", "/usr/local/lib", "/usr/local/lib/idu_fw", "/usr/local/lib/rfu"})
        mkdir((root + dir).c_str(), 0755);
    if (argc == 4) {
        std::string name = argv[2], form = argv[3];
        Bytes b = image(name, form);
        if (b.empty() || !known_form(name, form)) {
            std::fprintf(stderr, "sim-images: no form %s of %s\n", form.c_str(), name.c_str());
            return 2;
        }
        if (!write_file(path_of(root, name), b)) {
            std::perror(path_of(root, name).c_str());
            return 1;
        }
        return 0;
    }
    std::vector<std::string> names{"pvg610.fw", "corvane.fw"};
    for (const char *m : MODELS)
        names.push_back(std::string(m) + ".sw");
    // The images' paths in the root, one a line, for sim/unit: it runs this program again
    // only when one of them is missing.
    std::string list;
    for (const std::string &name : names) {
        std::string path = path_of(root, name);
        list += path.substr(root.size()) + "\n";
        if (access(path.c_str(), F_OK) == 0)
            continue;  // an image a test wrote stays
        if (!write_file(path, image(name, "good"))) {
            std::perror(path.c_str());
            return 1;
        }
    }
    mkdir((root + "/sim").c_str(), 0755);
    if (!write_file(root + "/sim/images.list", Bytes(list.begin(), list.end()))) {
        std::perror((root + "/sim/images.list").c_str());
        return 1;
    }
    return 0;
}
