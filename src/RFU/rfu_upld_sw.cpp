// The software upload: "/radio/rfu/rfu-sw-upload" sends the outdoor unit new application
// software as S-record lines to its bootloader on link 1: the unit is told to reset into the
// bootloader, announces itself with its model, takes one line every 213 ms, asks for lines
// it missed by address and reports how many lines it received. While the upload runs link 0
// is down and the line's framing is changed; both come back at every end.
//
// Lock order: sw_m (recursive), then the engine's global lock. The upload's engine calls
// under sw_m (its own parameters, the outdoor unit's link admin and type, the unit's
// hardware reset) never wait for a thread that takes sw_m.
#define DM_LOG_FILE "RFU/RFU_upld_sw"
#include "RFU/rfu_internal.h"

#include "comm/comm.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Name handed to RFU_log_unexpected with every failed engine call; log_unexpected supplies it so
// that the callers pass just the call text and the line.
const char *const FILE_NAME = "RFU/RFU_upld_sw";
const char *const SW_UPLOAD = "rfu-sw-upload";
const char *const STATUS = "internal-download-status";
const char *const COUNTER = "internal-download-counter";
const char *const RESET_TO_BOOTLOADER = "reset-to-bootloader";
const char *const INSTALL_STATUS = "/management/mng-services/mng-software/install-status";
const char *const RFU_TYPE = ENTITY_RFU_PATH "/rfu-type";
const char *const CO_ADMIN = ENTITY_RFU_PATH "/connection-oriented-communication-admin";
constexpr uint32_t DEBUG_MASK = 0x40000000;
constexpr uint32_t LINE_PERIOD_MS = 213;
// Extra pause before a located line goes out again. Send_Next_Frame waits it out with sw_m held,
// so a bootloader frame or a compute tick that comes meanwhile waits too.
constexpr int RESEND_WAIT_MS = 283;
constexpr int ERR_MNG_SW_BUSY = 3010;
constexpr uint32_t RESENT_LINE = 4;  // flag bit: a located line waits to be sent again
// Limit in characters, not bytes. A record has 4 + 2 * count characters, so the largest count that
// passes is 125: 4 + 250 = 254, while 126 gives 256 and is refused.
constexpr size_t MAX_RECORD = 255;

// The usual path is idle, wait for bootloader, in progress and back to idle. ST_READY_TO_UPLOAD is
// entered when a bootloader announces itself while the session is still idle.
enum { ST_IDLE = 1, ST_WAIT_FOR_BOOTLOADER, ST_READY_TO_UPLOAD, ST_UPLOAD_IN_PROGRESS };
// EV_START comes from the start command, EV_BOOTLOADER_READY from a model message, EV_SEND_NEXT
// from the line timer or a state change, EV_ERROR from a retransmit request and EV_TIMEOUT from an
// expired countdown.
enum { EV_START = 1, EV_BOOTLOADER_READY, EV_SEND_NEXT, EV_ERROR = 5, EV_TIMEOUT };
enum { MON_STARTED = 41, MON_LINE = 14, MON_DONE = 3, MON_FAILED = 40 };
// Values of the internal-download-status parameter. They index status_names, which is why DL_DONE
// skips to 5: slot 4 there is an empty name.
enum { DL_NONE, DL_ERROR, DL_STARTING, DL_SEND_BLOCK, DL_DONE = 5 };

// One session hangs on the upload entity as its user data and is reused by each upload. Its fields
// are read and written with sw_m held.
struct RFU_SW_UPLOAD_SESSION {
    // Gate for the line timer and for bootloader frames: both are ignored while this is false.
    bool active = false;
    int state = ST_IDLE;
    // Calls of the compute hook left until EV_TIMEOUT; 0 and -1 both mean that nothing is being
    // timed.
    int countdown = 0;
    // Timeouts already answered while waiting for the bootloader. It picks the next measure in
    // wait_state and goes back to 0 with each completed state change.
    int resends = 0;
    // The bootloader's latest request and the one before it. repeat counts requests for the same
    // address in a row and, once 100 percent has been logged, also the sends that follow; both
    // uses have a limit that ends the upload.
    int req_addr = 0, req_seg = 0, last_req_addr = 0, repeat = 0, last_req_seg = 0;
    int ready_count = 0;
    // The record sent last or located for resending, without its line end. It outlives the send
    // because the last line may have to go out again.
    std::string line;
    uint32_t flags = 0;
    int last_percent = 0;
    int lines_received = 0;
    int wait_errors = 0;
    // Characters up to and including the termination record's line end, so text behind that record
    // is not counted. 0 means there is nothing to send.
    uint32_t text_size = 0;
    int line_count = 0;
    // Offset in image of the record that regular sending reads next, so it normally stands behind
    // the current line.
    uint32_t pos = 0;
    // Counts lines that go beyond the last requested address, not every transmission; lines passed
    // again after a request are left out.
    int lines_sent = 0;
    int retransmissions = 0;
    std::string image;  // the S-record text behind the file's header
};

// Taken by the four ways in: the line timer, the compute hook, the start command and the
// bootloader frame receiver. The functions that take a session reference expect it to be held
// already.
std::recursive_mutex sw_m;

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

RFU_SW_UPLOAD_SESSION *session_of(ENTITY_ID id) { return static_cast<RFU_SW_UPLOAD_SESSION *>(DM_GetUserData(id)); }

// The session fields an upload starts from; the image stays.
void clear_fields(RFU_SW_UPLOAD_SESSION &s)
{
    // The image is swapped out and back, so a large text is neither copied nor lost in the
    // assignment. The assignment also sets active to false and state to ST_IDLE; callers that go
    // on with the upload must set both again.
    std::string image;
    image.swap(s.image);
    s = RFU_SW_UPLOAD_SESSION();
    s.image.swap(image);
}

// ---------------------------------------------------------------------------------------
// The S-record text

int hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// The value of n characters read as hexadecimal digits; a character that is no digit
// counts as 0.
uint32_t hex_value(const char *p, int n)
{
    // Digits are taken from the most significant on: "0020" gives 0x20. Callers that must tell a
    // bad character from a real 0 have to test hex() themselves, as text_sound does.
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 4 | uint32_t(hex(p[i]) < 0 ? 0 : hex(p[i]));
    return v;
}

// The record at offset into *line: 1 a header or data record, -2 the termination record, -1
// no usable record. Never reads beyond the text.
int RFU_SW_UPLOAD_sscanf(const std::string &text, size_t offset, std::string *line)
{
    // Four characters are needed before anything can be judged: the S, the type and the two count
    // digits.
    if (offset + 4 > text.size() || text[offset] != 'S') {
        log_err("RFU_SW_UPLOAD Error 1, error in RFU_SW_UPLOAD_sscanf = %d\n", offset < text.size() ? text[offset] : 0);
        return -1;
    }
    // In the S-record format 0 is a header, 3 is data with a 32-bit address and 7 is the
    // termination that goes with type 3. The other address widths are refused because low_half and
    // segment rely on eight address digits.
    char type = text[offset + 1];
    if (type != '0' && type != '3' && type != '7') {
        log_err("RFU_SW_UPLOAD Error 2, error in RFU_SW_UPLOAD_sscanf = %d\n", type);
        return -1;
    }
    // The count covers address, data and checksum bytes at two characters each. "S325..." has
    // count 0x25 = 37, so the record is 4 + 74 = 78 characters long. The line end is not part of
    // it, so callers add 2 to reach the next record.
    size_t len = 4 + 2 * size_t(hex_value(&text[offset + 2], 2));
    // Without the second test assign would quietly cut the record at the end of the text, and the
    // caller's step to the next record would land beyond it.
    if (len > MAX_RECORD || offset + len > text.size()) {
        log_err("RFU_SW_UPLOAD Error 3, error in RFU_SW_UPLOAD_sscanf = %d\n", int(len));
        return -1;
    }
    // On the -1 returns above *line stays as it was, so a caller that passes the session's line
    // still has the previous record after a failure.
    line->assign(text, offset, len);
    return type == '7' ? -2 : 1;
}

// The whole text checked before the unit is asked into its bootloader: every record well
// formed, of type 0, 3 or 7, with its checksum and its line end, up to a termination record.
bool text_sound(const std::string &text, std::string *why)
{
    // An empty text skips the loop and is refused for having no termination record.
    size_t at = 0;
    std::string line;
    while (at < text.size()) {
        int r = RFU_SW_UPLOAD_sscanf(text, at, &line);
        if (r == -1) {
            *why = "record at offset " + std::to_string(at) + " is not usable";
            return false;
        }
        // The sum runs from the count byte to the checksum byte. The checksum is the ones'
        // complement of the bytes before it, so the low byte of the whole sum must be FF: for
        // "S70500000000FA" it is 05 + FA = FF.
        unsigned sum = 0;
        for (size_t i = 2; i < line.size(); i += 2) {
            // hex_value would take a bad character as 0 and could still reach a matching sum, so
            // digits are tested first. line[i + 1] exists because a record's length is even.
            if (hex(line[i]) < 0 || hex(line[i + 1]) < 0) {
                *why = "record at offset " + std::to_string(at) + " holds a character that is no digit";
                return false;
            }
            sum += hex_value(&line[i], 2);
        }
        // A count of 0 gives a record of four characters that has no checksum byte at all.
        if (line.size() < 6 || (sum & 0xFF) != 0xFF) {
            *why = "record at offset " + std::to_string(at) + " has a wrong checksum";
            return false;
        }
        // The line end is taken as two characters without looking at them. With one-character ends
        // the next offset falls behind the S of the following record, which then fails as not
        // usable.
        at += line.size() + 2;
        if (at > text.size()) {
            *why = "the last record has no line end";
            return false;
        }
        // Whatever follows the termination record is not checked; Get_SRecord_Details stops at the
        // same record, so it is not sent either.
        if (r == -2)
            return true;
    }
    *why = "no termination record";
    return false;
}

// The low and high halves of a record's address (characters 8..11 and 4..7).
uint32_t low_half(const std::string &line) { return line.size() >= 12 ? hex_value(&line[8], 4) : 0; }
// Turns the high half into the segment number the bootloader uses in its requests: 0x0020 is
// segment 2, any other value 0. A record "S3150020 1000...", written without the blank, lies in
// segment 2 with low half 0x1000.
int segment(const std::string &line) { return line.size() >= 8 && hex_value(&line[4], 4) == 0x0020 ? 2 : 0; }

// File name for the connected outdoor unit, taken from the first row whose test sets its flag, so
// row order decides if two tests should match. Null when none matches.
const char *image_name()
{
    static const struct {
        int (*is)(uint32_t *);
        const char *file;
    } rows[] = {{RFU_IsCorvane, "corvane.sw"}, {RFU_IsPellite, "pellite.sw"}, {RFU_IsTobrinSP, "tobrin.sw"},
                {RFU_IsDunmoor, "dunmoor.sw"}, {RFU_IsRalvek, "ralvek.sw"},   {RFU_IsOster, "oster.sw"},
                {RFU_IsRfuQ, "rfuq.sw"},       {RFU_IsWend, "wendolite.sw"},  {RFU_IsUnknown, "wendolite.sw"}};
    for (const auto &r : rows) {
        uint32_t yes = 0;
        // A test that fails ends the search instead of moving on: a later row might otherwise
        // choose an image for a model that was never determined.
        if (r.is(&yes) != OK) {
            log_unexpected("RFU_Is...(&flag)", __LINE__);
            return nullptr;
        }
        if (yes != 0)
            return r.file;
    }
    return nullptr;
}

}  // namespace

// Splits an image file into header and S-record text. Byte 0 is 'P', byte 1 the header length
// including these two bytes: a length of 16 puts the first record at byte 16. *text changes only
// on RFU_IMAGE_OK, and *why is filled only with RFU_IMAGE_TEXT.
int RFU_SW_UPLOAD_image_text(const std::string &file, std::string *text, std::string *why)
{
    if (file.size() < 2)
        return RFU_IMAGE_SHORT;
    // Read as unsigned, otherwise a header of 128 bytes or more would turn negative where char is
    // signed.
    uint8_t head_len = uint8_t(file[1]);
    if (file[0] != 'P')
        return RFU_IMAGE_SIGNATURE;
    // A length below 2 would put the header's own bytes into the text, and one beyond the file
    // would make substr throw. A length equal to the file size passes here and fails below as an
    // empty text.
    if (head_len < 2 || head_len > file.size())
        return RFU_IMAGE_HEADER;
    std::string body = file.substr(head_len);
    if (!text_sound(body, why))
        return RFU_IMAGE_TEXT;
    text->swap(body);
    return RFU_IMAGE_OK;
}

namespace {

// Reads the model's image into *text; the caller swaps it in on success.
int RFU_SW_UPLOAD_open_odu_soft_file(ENTITY_ID id, std::string *text)
{
    // The name comes from the model tests alone, so a caller that has just learned another model
    // must set the unit's type before it calls this.
    const char *name = image_name();
    if (name == nullptr) {
        log_err("ERROR RFU_SW_UPLOAD_open_odu_soft_file() no image for this outdoor unit\n");
        return ERROR;
    }
    // Messages show this fixed path, while the file is opened at what unit_path makes of it.
    std::string fixed = std::string("/usr/local/lib/rfu/") + name;
    FILE *f = std::fopen(unit_path(fixed).c_str(), "rbe");
    if (f == nullptr) {
        log_err("ERROR RFU_SW_UPLOAD_open_odu_soft_file() in fopen!!! file name=%s\n", fixed.c_str());
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_MASK, "\n\n\rRFU_SW_UPLOAD_open_odu_soft_file() -file open, name=%s\n", fixed.c_str());
    struct stat st {};
    std::string file;
    bool read = fstat(fileno(f), &st) == 0;
    if (!read) {
        log_err("ERROR RFU_SW_UPLOAD_open_odu_soft_file() in stat!!! file name=%s\n", fixed.c_str());
    } else {
        // The buffer is sized from fstat and then cut to what fread delivered, so a short read
        // shows as a difference in size.
        file.resize(size_t(st.st_size));
        file.resize(std::fread(file.data(), 1, file.size(), f));
        // A file under two bytes is let through, so that image_text can report it as too short for
        // a header together with its byte count.
        read = file.size() == size_t(st.st_size) || file.size() < 2;
        if (!read)
            log_err("ERROR in RFU_SW_UPLOAD_open_odu_soft_file in read file data!!! file name=%s, FileApplicSize=%d\n",
                    fixed.c_str(), int(st.st_size));
    }
    // Closed before the result is looked at, so the failing paths give the file back as well.
    std::fclose(f);
    if (!read)
        return ERROR;
    std::string why;
    switch (RFU_SW_UPLOAD_image_text(file, text, &why)) {
    case RFU_IMAGE_OK:
        DM_LogMsg(id, DEBUG_MASK, "Reading the header of the file, header size=%d\n", int(uint8_t(file[1])));
        DM_LogMsg(id, DEBUG_MASK, "File Size without a header is %d\n", int(text->size()));
        return OK;
    case RFU_IMAGE_SHORT:
        log_err("ERROR RFU_SW_UPLOAD_open_odu_soft_file() in read file header!!! file name=%s, ReadBytes=%d of 2\n",
                fixed.c_str(), int(file.size()));
        break;
    case RFU_IMAGE_SIGNATURE:
        log_err("ERROR RFU_SW_UPLOAD_open_odu_soft_file in file header sanity check!!! file name=%s, signature is %c\n",
                fixed.c_str(), file[0]);
        break;
    case RFU_IMAGE_HEADER:
        log_err("ERROR in reading file header!!!  File name=%s, header length %d of a file of %d bytes\n", fixed.c_str(),
                int(uint8_t(file[1])), int(file.size()));
        break;
    // Reached for RFU_IMAGE_TEXT, the result that comes with a reason in why.
    default:
        log_err("ERROR in RFU_SW_UPLOAD_open_odu_soft_file: %s is not a usable S-record image: %s\n", fixed.c_str(),
                why.c_str());
    }
    return ERROR;
}

// Size and line count of the text up to and including its termination record.
void RFU_SW_UPLOAD_Get_SRecord_Details(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s)
{
    // Walks the image record by record. The header and termination records count as lines too: one
    // S0, 100 S3 and one S7 give 102, the number the bootloader's report is later compared with.
    s.text_size = 0;
    s.line_count = 0;
    std::string line;
    for (size_t at = 0; at < s.image.size();) {
        int r = RFU_SW_UPLOAD_sscanf(s.image, at, &line);
        if (r == -1) {
            log_err("RFU Error, error in SRecord format = %d\n", line.empty() ? 0 : line[0]);
            // Both totals go back to 0, so Send_Next_Frame finds an empty text and the upload ends
            // instead of sending part of an image.
            s.text_size = 0;
            s.line_count = 0;
            break;
        }
        at += line.size() + 2;
        s.text_size = uint32_t(at > s.image.size() ? s.image.size() : at);
        s.line_count++;
        if (r == -2)
            break;
    }
    DM_LogMsg(id, DEBUG_MASK, "RFU_SW_UPLOAD_Get_SRecord_Details():\nSRecordData.Size = %d, SRecordData.NumOfLines = %d\n",
              int(s.text_size), s.line_count);
}

// ---------------------------------------------------------------------------------------
// Monitor and the end of an upload

uint32_t percent_of(const RFU_SW_UPLOAD_SESSION &s)
{
    // Keeps an empty text away from the division below.
    if (s.text_size == 0)
        return 100;
    // When one more record as long as the current line would reach the end exactly, the position
    // already counts as the end and the result is 100.
    uint32_t p = s.pos + s.line.size() + 2 == s.text_size ? s.text_size : s.pos;
    // Multiplied in 64 bits, because 32 bits would overflow at positions above about 42.9 million.
    // The result is rounded down.
    return uint32_t(uint64_t(p) * 100 / s.text_size);
}

// Turns a step of the upload into the status, counter and event that management sees. Callers go
// on whatever it returns, so a parameter that cannot be set does not stop the sending.
int RFU_SW_UPLOAD_UpdateMonitor(ENTITY_ID id, const RFU_SW_UPLOAD_SESSION &s, int code)
{
    switch (code) {
    case MON_STARTED:
        if (DM_IntSetByName(id, STATUS, 0, DL_STARTING, DO_DEF) != OK || DM_IntSetByName(id, COUNTER, 0, 0, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, INTERNAL_DOWNLOAD_STATUS / COUNTER, 0, value, DO_DEF)", __LINE__);
        if (DM_EventSetByName(id, "upload-software-started", 0) != OK)
            return log_unexpected("DM_EventSetByName(id, UPLOAD_SOFTWARE_STARTED, 0)", __LINE__);
        return OK;
    case MON_LINE:
        if (DM_IntSetByName(id, COUNTER, 0, percent_of(s), DO_DEF) != OK ||
            DM_IntSetByName(id, STATUS, 0, DL_SEND_BLOCK, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, INTERNAL_DOWNLOAD_COUNTER / STATUS, 0, value, DO_DEF)", __LINE__);
        return OK;
    case MON_DONE:
    case MON_FAILED:
        if (DM_IntSetByName(id, STATUS, 0, code == MON_DONE ? DL_DONE : DL_ERROR, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, INTERNAL_DOWNLOAD_STATUS, 0, status, DO_DEF)", __LINE__);
        if (DM_EventSetByName(id, code == MON_DONE ? "upload-software-succeeded-event" : "upload-software-error", 0) != OK)
            return log_unexpected("DM_EventSetByName(id, event, 0)", __LINE__);
        return OK;
    default:
        return ERROR;
    }
}

// Text for the log only. Upload_Ended treats 14 as success and any other reason as failure; 6 is
// logged by the start command without an upload being ended.
const char *reason_text(int reason)
{
    switch (reason) {
    case 3: return "RFU Software Upload failed due to file/memory failure\n";
    case 5: return "Recieved Application started message from RFU while in Ready to upload state\n";
    case 6: return "RFU Software Upload is already being performed\n";
    case 11: return "RFU Software Upload failed due to RFU reset\n";
    case 12: return "RFU Software Upload failed - lines sent are not equal to lines received\n";
    case 13: return "RFU Software Upload failed - no valid RFU bootloader ready message\n";
    case 14: return "RFU Software Upload succeeded, software is running now\n";
    case 15: return "RFU Software Upload failed due to too many retransmits\n";
    case 16: return "RFU Software Upload failed due to timeout\n";
    case 17: return "RFU Software Upload failed - Error in assignment of one of the parameters' set handle\n";
    default: return "RFU Software Upload ended\n";
    }
}

// Declared ahead because Upload_Ended and change_state call each other.
int change_state(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int state);

// The upload ends: its result shown, the timer given back and the links as they were.
int RFU_SW_UPLOAD_Upload_Ended(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int reason)
{
    DM_LogMsg(id, DEBUG_MASK, "%s", reason_text(reason));
    // Must come before change_state below: going idle while the status still says starting or
    // send-block makes change_state call this function again.
    RFU_SW_UPLOAD_UpdateMonitor(id, s, reason == 14 ? MON_DONE : MON_FAILED);
    // The timer is shared with the firmware upload, which cannot take it until it is released
    // here.
    RFU_upload_timer_release(RFU_UPLOAD_SW);
    // A failure to enable link 0 is remembered and not returned at once, so the framing, the
    // session and the state are still put back.
    int rc = OK;
    if (DM_IntSet(CO_ADMIN, RFU_ENABLE, DO_DEF) != OK)
        rc = log_unexpected("DM_IntSet(PARAM_FULL_PATH(ENTITY_RFU_PATH, CONNECTION_ORIENTED_COMMUNICATION_ADMIN), "
                            "ENABLE, DO_DEF)",
                            __LINE__);
    // Undoes what idle_state and upload_link_settings changed. Both links are configured whatever
    // the upload had reached, so ending early needs no record of which steps were done.
    COM_Config(LINK_RFU_CL, "rfu", C_RFU_CRC, RFU_CRC_IN | RFU_CRC_OUT);
    COM_Config(LINK_RFU_CO, "rfu", C_RFU_FRAMED, RFU_FRAMED_IN | RFU_FRAMED_OUT);
    // From here on a late timer call or bootloader frame finds no active upload and does nothing.
    s.active = false;
    DM_LogMsg(id, DEBUG_MASK, "RFU_SW_UPLOAD_Upload_Ended() - upload terminated, entity = %d, reason = %d\n", int(id),
              reason);
    // Swapping with an empty string gives the image's memory back, which clear() need not do.
    std::string().swap(s.image);
    // Also stops the countdown. If the session is already idle, change_state just logs its warning
    // and leaves the fields alone.
    change_state(id, s, ST_IDLE);
    return rc;
}

int change_state(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int state)
{
    // A repeated state is refused before any field is touched, so it can neither restart a
    // countdown nor clear a running session.
    if (state == s.state) {
        log_err("Warning RFU_SW_UPLOAD_Change_Upload_State new state is equal to old state = %d\n", state);
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_MASK, "\nDebug Message: RFU_SW_UPLOAD_Change_Upload_State() New state is = %d\n", state);
    switch (state) {
    case ST_IDLE: {
        uint32_t status = 0;
        if (DM_IntGetByName(id, STATUS, 0, &status, DO_DEF) != OK)
            return log_unexpected("DM_IntGetByName(id, INTERNAL_DOWNLOAD_STATUS, 0, &SendStatus, DO_DEF)", __LINE__);
        // The status still shows a running upload, so it is ended first. That call sets the status
        // to error and comes back into this function, where this test no longer holds; afterwards
        // the status is cleared to none.
        if (status == DL_STARTING || status == DL_SEND_BLOCK) {
            log_err("Warning, RFU upload Change to IDLE when in Start or SendBlock, SendStatus=%d, CurrentState=%d\n",
                    int(status), s.state);
            RFU_SW_UPLOAD_Upload_Ended(id, s, 5);
            if (DM_IntSetByName(id, STATUS, 0, DL_NONE, DO_DEF) != OK)
                return log_unexpected("DM_IntSetByName(id, INTERNAL_DOWNLOAD_STATUS, 0, SendStatus, DO_DEF)", __LINE__);
        }
        s.countdown = -1;
        s.ready_count = 0;
        break;
    }
    case ST_WAIT_FOR_BOOTLOADER:
        // Four calls of the compute hook without an announcement bring EV_TIMEOUT to wait_state.
        s.countdown = 4;
        break;
    case ST_READY_TO_UPLOAD:
        s.countdown = -1;
        break;
    case ST_UPLOAD_IN_PROGRESS:
        // Order matters: clear_fields resets the totals, so the image is measured after it, and
        // active has to be set again because clearing dropped it. The image itself survives.
        clear_fields(s);
        RFU_SW_UPLOAD_Get_SRecord_Details(id, s);
        s.countdown = 4;
        s.active = true;
        break;
    default:
        DM_LogMsg(id, DEBUG_MASK, "Debug Message: RFU_SW_UPLOAD_Change_Upload_State() invalid state - %d\n", state);
        return ERROR;
    }
    // Reached only when the case above succeeded, so a failed change leaves the old state and its
    // counters in place.
    s.state = state;
    s.resends = 0;
    s.wait_errors = 0;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Sending lines

bool debug_dumps(ENTITY_ID id)
{
    // Starts at 0, so a failed read is logged and counts as dumps switched off.
    uint32_t debug = 0;
    if (DM_IntGetByName(id, "entity-debug", 0, &debug, DO_DEF) != OK)
        log_unexpected("DM_IntGetByName(id, DEBUG_PARAMETER, 0, &DebugStatus, DO_DEF)", __LINE__);
    return (debug & DEBUG_MASK) != 0;
}

// The record goes out without its line end. Send_Next_Frame does not look at the result; a line
// the unit missed comes back as a request for its address.
int send_line(const std::string &line)
{
    return RFU_COMM_send_ATPC_frame_to_RFU(RFU_GetEntityId(), line.data(), int(line.size()));
}

// 1 when a line went out, 0 when the text gave none.
int RFU_SW_UPLOAD_Send_Next_Frame(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s)
{
    if (s.text_size == 0) {
        log_err("RFU_SW_UPLOAD_Send_Next_Frame() - SRecord is empty\n");
        return 0;
    }
    // Set by in_progress_state on a retransmit request. The line was put in place by
    // Locate_Record, or is still the last one sent if the search found nothing. This branch leaves
    // pos and lines_sent alone.
    if (s.flags & RESENT_LINE) {
        DM_Delay(RESEND_WAIT_MS);
        send_line(s.line);
        if (debug_dumps(id))
            std::printf("SRecord sent to RFU:\n%s\r\n", s.line.c_str());
        s.retransmissions++;
        s.flags &= ~RESENT_LINE;
    } else {
        // Once pos has reached the end no new record is read and s.line, the last record, is sent
        // again each period until the bootloader reports or the limit in in_progress_state is
        // reached.
        bool inside = s.pos < s.text_size;
        if (inside && RFU_SW_UPLOAD_sscanf(s.image, s.pos, &s.line) == -1) {
            log_err("RFU_SW_UPLOAD_Send_Next_Frame(), error in RFU_SW_UPLOAD_sscanf(), result = %d\n", -1);
            return 0;
        }
        uint32_t low = low_half(s.line);
        int seg = segment(s.line);
        send_line(s.line);
        if (inside) {
            // Keeps lines that are passed again after a request from counting twice. With 0x1000
            // in segment 0 requested last, a line at 0x0F00 in segment 0 is not counted, one at
            // 0x1010 is, and so is 0x0F00 in segment 2.
            if (uint32_t(s.last_req_addr) < low || (uint32_t(s.last_req_addr) > low && s.last_req_seg != seg))
                s.lines_sent++;
            s.pos += uint32_t(s.line.size()) + 2;
            if (s.pos > s.text_size) {
                log_err("RFU_SW_UPLOAD_Send_Next_Frame(), file size is too short\n");
                return 0;
            }
        }
    }
    int percent = int(percent_of(s));
    // Besides thinning out the log to steps of five percent, this keeps last_percent, which
    // in_progress_state reads to recognise that the text has been sent to its end.
    if (percent % 5 == 0 && percent != s.last_percent) {
        s.last_percent = percent;
        DM_LogMsg(id, DEBUG_MASK, "RFU_SW_UPLOAD_Send_Next_Frame(), sending bytes - %d percent\n", percent);
    }
    return 1;
}

// The line the bootloader asked for becomes the current line; the read position goes where
// the regular sending continues. Searches only inside the text.
void RFU_SW_UPLOAD_Locate_Record(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s)
{
    const std::string &t = s.image;
    // pos is a private read position: the session's own pos and line stay untouched until a record
    // is found, so an unsuccessful search lets regular sending go on where it was.
    size_t pos = 0, before_last = 0, last_start = 0;
    uint32_t last = 0;
    std::string line;
    int records = 0;
    // Reads one record and remembers where the last two began, so the search can step back when it
    // has passed the address. Returns -1 at the end of the text as well as for a bad record.
    auto next = [&]() -> int {
        if (pos >= s.text_size)
            return -1;
        int r = RFU_SW_UPLOAD_sscanf(t, pos, &line);
        if (r == -1)
            return -1;
        before_last = last_start;
        last_start = pos;
        records++;
        pos += line.size() + 2;
        last = low_half(line);
        return r;
    };
    auto hardware_reset = [&] {
        if (CMD_ExecCommand(RFU_GetEntityId(), "hardware-reset", "hardware-reset") != OK)
            log_unexpected("CMD_ExecCommand(rfu_entity_id, HARDWARE_RESET, HARDWARE_RESET)", __LINE__);
    };
    // The same low half can occur in both segments, so for segment 2 the search first moves to
    // that segment's first record and compares addresses from there.
    if (s.req_seg == 2) {
        for (;;) {
            int r = next();
            if (r == -1)
                return;
            if (r == -2) {
                log_err("Error in scanf!!");
                return;
            }
            if (segment(line) != 0)
                break;
        }
    }
    // Address 0 does not enter this loop when nothing has been read yet, since last starts at 0;
    // it is handled below.
    while (last < uint32_t(s.req_addr)) {
        if (next() == -1)
            return;
        // Stops when the records leave the wanted segment. For addresses 1 to 4 in segment 0 it
        // takes the very first record: a request for 4 makes the header record the current line,
        // and sending goes on from the top.
        if (segment(line) != s.req_seg || (s.req_addr < 5 && s.req_seg == 0)) {
            s.line = line;
            s.pos = uint32_t(pos);
            return;
        }
    }
    if (last == uint32_t(s.req_addr)) {
        if (s.req_addr == 0 || s.req_addr == 4)
            hardware_reset();
        // For address 0 in segment 0 no record has been read so far, so the first one is fetched
        // here and the upload begins again with it.
        if (s.req_addr == 0) {
            int r = next();
            if (r == -2)
                log_err("Error in scanf 3!!");
            if (r != 1)
                return;
        }
        s.line = line;
        s.pos = uint32_t(pos);
        return;
    }
    // Passed the address: back to the record before the last one read.
    pos = records >= 2 ? before_last : 0;
    // For a request of 0x1008 with records at 0x1000 and 0x1010, the loop stops after reading
    // 0x1010; the step back gives the record at 0x1000, the last one that starts below the
    // address.
    int r = RFU_SW_UPLOAD_sscanf(t, pos, &line);
    if (r == -2)
        log_err("Error in scanf 3!!");
    if (r != 1)
        return;
    s.line = line;
    s.pos = uint32_t(pos);
    (void)id;
}

// ---------------------------------------------------------------------------------------
// The state machine

int state_machine(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int event);

// Link 0 down and the line unframed for the upload.
int upload_link_settings()
{
    // A failure returns at once with the earlier steps still in force. wait_state passes it on,
    // and bootloader_ready then ends the upload, which puts link 0 and both configurations back.
    if (DM_IntSet(CO_ADMIN, RFU_DISABLE, DO_DEF) != OK)
        return log_unexpected(
            "DM_IntSet(PARAM_FULL_PATH(ENTITY_RFU_PATH,CONNECTION_ORIENTED_COMMUNICATION_ADMIN), DISABLE, DO_DEF)",
            __LINE__);
    if (COM_Config(LINK_RFU_CL, "rfu", C_RFU_CRC, 0) != OK)
        return log_unexpected("COM_Config(LINK_RFU_CL, \"rfu\", C_RFU_CRC, 0)", __LINE__);
    if (COM_Config(LINK_RFU_CO, "rfu", C_RFU_FRAMED, RFU_FRAMED_IN) != OK)
        return log_unexpected("COM_Config(LINK_RFU_CO, \"rfu\", C_RFU_FRAMED, RFU_FRAMED_IN)", __LINE__);
    return OK;
}

int idle_state(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int event)
{
    switch (event) {
    case EV_START:
        // Leaves just the outgoing CRC on this link before the unit is told to reset;
        // upload_link_settings later switches that off too.
        if (COM_Config(LINK_RFU_CL, "rfu", C_RFU_CRC, RFU_CRC_OUT) != OK)
            return log_unexpected("COM_Config(LINK_RFU_CL, \"rfu\", C_RFU_CRC, RFU_CRC_OUT)", __LINE__);
        // The state changes before the reset is requested, so a request that fails leaves the
        // session waiting, and a later timeout can ask for the reset again.
        change_state(id, s, ST_WAIT_FOR_BOOTLOADER);
        if (DM_IntSetByName(id, RESET_TO_BOOTLOADER, 0, 1, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, RESET_TO_BOOTLOADER, 0, ON, DO_DEF)", __LINE__);
        return OK;
    case EV_BOOTLOADER_READY:
        // The countdown is off in the ready state, so the session stays there until another event
        // moves it on.
        change_state(id, s, ST_READY_TO_UPLOAD);
        return OK;
    case EV_SEND_NEXT:
        log_err("Error: RFU_SW_UPLOAD_Upload_Idle_State() invalid event - Received Send Next Frame\n");
        return OK;
    case EV_ERROR:
        log_err("Error: RFU_SW_UPLOAD_Upload_Idle_State() - Received Error event\n");
        return OK;
    case EV_TIMEOUT:
        return OK;
    default:
        log_err("RFU_SW_UPLOAD_Upload_Idle_State() invalid event - %d\n", event);
        return ERROR;
    }
}

int wait_state(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int event)
{
    switch (event) {
    case EV_START:
        log_err("Warning: RFU_SW_UPLOAD_Wait_For_Bootloader_State() - Received Start Upload\n");
        return OK;
    case EV_BOOTLOADER_READY:
        // An error returned here travels through state_machine to bootloader_ready, which ends the
        // upload with reason 17.
        if (upload_link_settings() != OK)
            return ERROR;
        // Measures the image, which bootloader_ready may just have replaced. The first line is
        // then sent directly, and that send starts the timer for the ones that follow.
        change_state(id, s, ST_UPLOAD_IN_PROGRESS);
        return state_machine(id, s, EV_SEND_NEXT);
    case EV_SEND_NEXT:
        log_err("Error: RFU_SW_UPLOAD_Wait_For_Bootloader_State() - Received Send Next Frame\n");
        return OK;
    // A retransmit request shows that a bootloader is already talking. If the unit's type is known
    // the upload starts without the model message; if not, 25 such requests are passed over and
    // the 26th ends the upload.
    case EV_ERROR: {
        log_err("Notify: RFU_SW_UPLOAD_Wait_For_Bootloader_State() - Received Error event\n");
        uint32_t type = 0;
        if (DM_IntGet(RFU_TYPE, &type, DO_DEF) != OK)
            return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH, RFU_TYPE), &Type, DO_DEF)", __LINE__);
        if (type == RFU_TYPE_UNKNOWN) {
            if (++s.wait_errors > 25) {
                log_err("Error: Aborting upload because to many errors\n");
                RFU_SW_UPLOAD_Upload_Ended(id, s, 13);
            }
            return OK;
        }
        change_state(id, s, ST_UPLOAD_IN_PROGRESS);
        return state_machine(id, s, EV_SEND_NEXT);
    }
    case EV_TIMEOUT:
        // Escalation by resends: the first two timeouts repeat the reset request and allow four
        // more ticks, the third resets the hardware and allows sixteen, the fourth ends the upload
        // with reason 13.
        if (s.resends <= 1) {
            s.countdown = 4;
            DM_LogMsg(id, DEBUG_MASK,
                      "Notice: RFU_SW_UPLOAD_Wait_For_Bootloader_State() - Resending Reset to bootloader %d time\n",
                      s.resends + 1);
            DM_Delay(1000);
            s.resends++;
            if (DM_IntSetByName(id, RESET_TO_BOOTLOADER, 0, 1, DO_DEF) != OK)
                return log_unexpected("DM_IntSetByName(id, RESET_TO_BOOTLOADER, 0, ON, DO_DEF)", __LINE__);
        } else if (s.resends == 2) {
            DM_LogMsg(id, DEBUG_MASK, "Notice: RFU_SW_UPLOAD_Wait_For_Bootloader_State() - Doing hardware reset\n");
            s.countdown = 16;
            s.resends++;
            if (CMD_ExecCommand(RFU_GetEntityId(), "hardware-reset", "hardware-reset") != OK)
                return log_unexpected("CMD_ExecCommand(rfu_entity_id, HARDWARE_RESET, HARDWARE_RESET)", __LINE__);
        } else {
            log_err("Error: RFU_SW_UPLOAD_Wait_For_Bootloader_State() -  Aborting upload after hardware reset\n");
            RFU_SW_UPLOAD_Upload_Ended(id, s, 13);
        }
        return OK;
    default:
        log_err("RFU_SW_UPLOAD_Wait_For_Bootloader_State() - invalid event\n");
        return ERROR;
    }
}

int ready_state(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int event)
{
    switch (event) {
    case EV_START:
        state_machine(id, s, EV_SEND_NEXT);
        change_state(id, s, ST_UPLOAD_IN_PROGRESS);
        return OK;
    case EV_BOOTLOADER_READY:
        DM_LogMsg(id, DEBUG_MASK, "Notice: RFU_SW_UPLOAD_Ready_To_Upload_State() - Received boot loader ready event\n");
        return OK;
    case EV_SEND_NEXT:
        // The state has to change first: the same event given back to the state machine then
        // reaches in_progress_state, which sends the first line.
        change_state(id, s, ST_UPLOAD_IN_PROGRESS);
        return state_machine(id, s, EV_SEND_NEXT);
    case EV_ERROR:
        log_err("Error: RFU_SW_UPLOAD_Ready_To_Upload_State() - Received Error event\n");
        return OK;
    case EV_TIMEOUT:
        DM_LogMsg(id, DEBUG_MASK, "Warning: RFU_SW_UPLOAD_Ready_To_Upload_State() - Received Time Out event\n");
        return OK;
    default:
        log_err("RFU_SW_UPLOAD_Ready_To_Upload_State() - Invalid event\n");
        return ERROR;
    }
}

int in_progress_state(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int event)
{
    switch (event) {
    case EV_START:
        log_err("Error: RFU_SW_UPLOAD_Upload_In_Progress_State() - Received Start Upload event\n");
        return OK;
    case EV_BOOTLOADER_READY:
        // The unit has come back into its bootloader during the upload. The first five times
        // sending starts over, the sixth ends the upload with reason 11.
        if (++s.ready_count > 5) {
            log_err("Error: RFU_SW_UPLOAD_Upload_In_Progress_State() - Upload aborted, received bootloader ready "
                    "event\n");
            RFU_SW_UPLOAD_Upload_Ended(id, s, 11);
            return OK;
        }
        DM_LogMsg(id, DEBUG_MASK,
                  "Notice: RFU_SW_UPLOAD_Upload_In_Progress_State() - Received bootloader ready event, restarting "
                  "upload");
        // No line is sent here: the timer that is already running brings the next one, now read
        // from the start of the text.
        s.pos = 0;
        if (DM_IntSetByName(id, COUNTER, 0, 0, DO_DEF) != OK)
            log_unexpected("DM_IntSetByName(id, INTERNAL_DOWNLOAD_COUNTER, 0, counter, DO_DEF)", __LINE__);
        return OK;
    case EV_SEND_NEXT:
        // The text is through and the last line is being repeated while the report is awaited.
        // Starting from a repeat of 0, twenty more sends are allowed, about 4.3 seconds at 213 ms,
        // and the next event ends the upload.
        if (s.last_percent > 99) {
            if (s.repeat > 19) {
                RFU_SW_UPLOAD_Upload_Ended(id, s, 15);
                return OK;
            }
            s.repeat++;
            log_err("Debug: RFU_SW_UPLOAD_Upload_In_Progress_State() - LastRetransmitedAddressCounter = %d\n", s.repeat);
        }
        if (RFU_SW_UPLOAD_Send_Next_Frame(id, s) == 0) {
            log_err("Error: RFU_SW_UPLOAD_Upload_In_Progress_State() - in RFU_SW_UPLOAD_Send_Next_Frame()\n");
            RFU_SW_UPLOAD_Upload_Ended(id, s, 3);
            return OK;
        }
        // Starting the timer again after each line is what keeps the lines coming, so it is done
        // only while the upload is still in progress.
        if (s.state == ST_UPLOAD_IN_PROGRESS) {
            RFU_SW_UPLOAD_UpdateMonitor(id, s, MON_LINE);
            timer_start(RFU_upload_timer(), LINE_PERIOD_MS);
        }
        return OK;
    case EV_ERROR:
        // Handle_Message has already updated repeat: a request for a new address sets it to 0, and
        // each one for the same address adds 1, so ten repeats in a row end the upload.
        if (s.repeat > 9) {
            RFU_SW_UPLOAD_Upload_Ended(id, s, 15);
            return OK;
        }
        // Only marks and locates the line; the next timer call sends it, which keeps all sending
        // in Send_Next_Frame.
        s.flags |= RESENT_LINE;
        // Addresses up to 4 mean the start of the image, so the progress shown goes back to 0 as
        // well.
        if (s.req_addr <= 4 && DM_IntSetByName(id, COUNTER, 0, 0, DO_DEF) != OK)
            log_unexpected("DM_IntSetByName(id, INTERNAL_DOWNLOAD_COUNTER, 0, 0, DO_DEF)", __LINE__);
        RFU_SW_UPLOAD_Locate_Record(id, s);
        log_err("RFU_SW_UPLOAD_Upload_In_Progress_State() - Received Error event\n");
        return OK;
    case EV_TIMEOUT:
        if (s.lines_sent < s.line_count)
            return OK;
        log_err("Notice: RFU_SW_UPLOAD_Upload_In_Progress_State() - Received timeout event\n");
        RFU_SW_UPLOAD_Upload_Ended(id, s, 16);
        return OK;
    default:
        log_err("RFU_SW_UPLOAD_Upload_In_Progress_State() - Invalid event\n");
        return OK;
    }
}

// Passes an event to the handler of the current state. Failures of the idle and wait handlers are
// returned so that the caller can end or time the upload; the other two handlers deal with their
// own and OK is returned.
int state_machine(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, int event)
{
    DM_LogMsg(id, DEBUG_MASK, "RFU_SW_UPLOAD_State_Machine(), RFU_Event is %d\n", event);
    switch (s.state) {
    case ST_IDLE:
        if (idle_state(id, s, event) != OK)
            return log_unexpected("RFU_SW_UPLOAD_Upload_Idle_State(id, RFU_Event)", __LINE__);
        return OK;
    case ST_WAIT_FOR_BOOTLOADER:
        if (wait_state(id, s, event) != OK)
            return log_unexpected("RFU_SW_UPLOAD_Wait_For_Bootloader_State(id, RFU_Event)", __LINE__);
        return OK;
    case ST_READY_TO_UPLOAD:
        ready_state(id, s, event);
        return OK;
    case ST_UPLOAD_IN_PROGRESS:
        in_progress_state(id, s, event);
        return OK;
    default:
        DM_LogMsg(id, DEBUG_MASK, "RFU_SW_UPLOAD_State_Machine() invalid state while current state is %d\n", s.state);
        log_err("RFU_SW_UPLOAD_State_Machine() invalid state while current state is %d\n", s.state);
        return OK;
    }
}

// ---------------------------------------------------------------------------------------
// Bootloader messages

struct Model {
    uint8_t code;
    uint32_t own[2];  // the model's type codes (0: none)
    uint32_t set;
    const char *opened, *failed;
};
// For 0xA5 a unit of type 7 or 9 keeps its type and the image in use, while type 3, for example,
// becomes 7 and has its image read. The row with no own code writes the type and reads the image
// on every announcement.
const Model MODELS[] = {
    {0xA1, {3, 0}, 3, "Opened Wend RFU file for upload\n", "Error in opening Wend RFU file for upload\n"},
    {0xA4, {0, 0}, 5, "Opened Corvane RFU file for upload\n", "Error in opening Corvane RFU for upload\n"},
    {0xA5, {7, 9}, 7, "Opened Tobrin RFU file for upload\n", "Error in opening Tobrin RFU file for upload\n"},
    {0xA6, {8, 10}, 8, "Opened Dunmoor RFU file for upload\n", "Error in opening Dunmoor RFU file for upload\n"},
    {0xA7, {12, 0}, 12, "Opened Ralvek RFU file for upload\n", "Error in opening Ralvek RFU file for upload\n"},
    {0xA8, {13, 0}, 13, "Opened Oster RFU file for upload\n", "Error in opening Oster RFU file for upload\n"},
    {0xA9, {14, 0}, 14, "Opened RFU-Q file for upload\n", "Error in opening RFU-Q file for upload\n"},
};

// The bootloader named its model: the unit's type follows it, the model's image is read again
// when the type changed (the image in use stays when that fails), then event 2.
int bootloader_ready(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, const Model &m)
{
    uint32_t type = 0;
    if (DM_IntGet(RFU_TYPE, &type, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH, RFU_TYPE), &type, DO_DEF)", __LINE__);
    if (m.own[0] == 0 || (type != m.own[0] && type != m.own[1])) {
        // Written before the image is opened, because the file is picked by the model tests in
        // image_name and not from this row.
        if (DM_IntSet(RFU_TYPE, m.set, DO_DEF) != OK)
            return log_unexpected("DM_IntSet(PARAM_FULL_PATH(ENTITY_RFU_PATH, RFU_TYPE), type, DO_DEF)", __LINE__);
        std::string text;
        if (RFU_SW_UPLOAD_open_odu_soft_file(id, &text) == OK) {
            s.image.swap(text);
            DM_LogMsg(id, DEBUG_MASK, "%s", m.opened);
        } else {
            RFU_SW_UPLOAD_UpdateMonitor(id, s, MON_FAILED);
            log_err("%s", m.failed);
        }
    }
    // The handler for waiting fails when the links cannot be set for the upload. Ending here puts
    // them back and releases the timer.
    if (state_machine(id, s, EV_BOOTLOADER_READY) != OK)
        RFU_SW_UPLOAD_Upload_Ended(id, s, 17);
    return OK;
}

int RFU_SW_UPLOAD_Handle_Message(ENTITY_ID id, RFU_SW_UPLOAD_SESSION &s, const uint8_t *data, int length)
{
    if (debug_dumps(id)) {
        std::string dump = "Message from Bootloader:\n";
        char hex_byte[8];
        for (int i = 0; i < length && i < 256; i++) {
            std::snprintf(hex_byte, sizeof hex_byte, "%x:", data[i]);
            dump += hex_byte;
        }
        std::printf("%s\r\nMessage from boot is %d bytes long\n", dump.c_str(), length);
    }
    // Bytes in front of the 0xF5 marker are skipped. The length must be positive, since a negative
    // one would become a huge size here; the frame receiver checks that.
    const uint8_t *f = static_cast<const uint8_t *>(std::memchr(data, 0xF5, size_t(length)));
    if (f == nullptr)
        return ERROR;
    // Length counted from the marker on. The tests below use it, so skipped bytes cannot make a
    // short message look complete.
    int n = length - int(f - data);
    if (n < 3 || f[1] != '_')
        return ERROR;
    const char *text = reinterpret_cast<const char *>(f);
    switch (f[2]) {
    case 0xA2: {
        // The address digits are characters 7 to 10 behind the marker, so eleven bytes have to be
        // there.
        if (n < 11)
            return ERROR;
        // The segment is two decimal digits: "02" gives 0 * 10 + 2 = 2, the value segment()
        // returns for high half 0x0020. With "1000" as the address, the request is for 0x00201000.
        int seg = int(hex_value(text + 3, 1) * 10 + hex_value(text + 4, 1));
        // hex_value also accepts the letters A to F, which are no decimal digits; such a segment
        // is taken as 0.
        if (hex(text[3]) > 9 || hex(text[4]) > 9)
            seg = 0;
        s.req_seg = seg;
        s.req_addr = int(hex_value(text + 7, 4));
        if (s.req_addr != s.last_req_addr) {
            s.repeat = 0;
            s.last_req_addr = s.req_addr;
            s.last_req_seg = s.req_seg;
        } else {
            s.repeat++;
        }
        log_err("RFU Message received: Retransmit request for S-record with memory 0x%x address\n", s.req_addr);
        return state_machine(id, s, EV_ERROR);
    }
    case 0xA3:
        if (n < 7)
            return ERROR;
        s.lines_received = int(hex_value(text + 3, 4));
        // Outside a running upload the count is stored but decides nothing.
        if (s.state != ST_UPLOAD_IN_PROGRESS)
            return OK;
        // Success means a count three below the number of records in the text: with 102 records,
        // the report has to be 99. Any other number ends the upload with reason 12.
        if (s.lines_received == s.line_count - 3) {
            DM_LogMsg(id, DEBUG_MASK, "RFU, upload successfuly Lines received: %d\n", s.lines_received);
            RFU_SW_UPLOAD_Upload_Ended(id, s, 14);
        } else {
            log_err("Error: Upload finished with an error, number of lines sent:%d, number of lines received %d\n",
                    s.lines_sent - 2, s.lines_received);
            DM_LogMsg(id, DEBUG_MASK, "Number of lines sent: %d, number of lines received %d\n", s.lines_sent - 2,
                      s.lines_received);
            RFU_SW_UPLOAD_Upload_Ended(id, s, 12);
        }
        return OK;
    default:
        // A type byte that is neither a request nor a report is looked up as a model code; an
        // unknown one is logged and otherwise ignored.
        for (const Model &m : MODELS)
            if (m.code == f[2])
                return bootloader_ready(id, s, m);
        log_err("RFU Error, invalid message type received = %d\n", f[2]);
        return OK;
    }
}

// ---------------------------------------------------------------------------------------
// Callbacks, hooks and the start command

void RFU_SW_UPLOAD_timer(DM_Timer *, void *arg)
{
    // The argument carries the entity id and not a session pointer, so the session is looked up
    // under the lock.
    ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    std::lock_guard<std::recursive_mutex> g(sw_m);
    RFU_SW_UPLOAD_SESSION *s = session_of(id);
    // A call that waited for the lock while the upload ended finds active false and sends nothing.
    if (s != nullptr && s->active)
        state_machine(id, *s, EV_SEND_NEXT);
}

int RFU_SW_UPLOAD_compute(ENTITY_ID id)
{
    std::lock_guard<std::recursive_mutex> g(sw_m);
    RFU_SW_UPLOAD_SESSION *s = session_of(id);
    // Both stopped values are filtered out before the decrement, otherwise 0 would step to -1 and
    // -1 would run on downwards.
    if (s == nullptr || s->countdown == -1 || s->countdown == 0)
        return OK;
    // A countdown of 4 reaches 0 on the fourth call, and the timeout is raised on that call.
    if (--s->countdown != 0)
        return OK;
    DM_LogMsg(id, DEBUG_MASK, "Debug Message: RFU_SW_UPLOAD_compute() - timer is up. Current state is - %d\n", s->state);
    // A countdown runs in the idle state when EV_START failed before the state could change.
    // Nothing is left to retry, so the upload is ended.
    if (s->state == ST_IDLE)
        RFU_SW_UPLOAD_Upload_Ended(id, *s, 17);
    else
        state_machine(id, *s, EV_TIMEOUT);
    return OK;
}

// 0 when the unit's own software management lets the upload start; a unit without software
// management has no installation that could run.
bool mng_sw_idle()
{
    ENTITY_ID mng = 0;
    if (DM_EntityFind("/management/mng-services/mng-software", &mng) != OK)
        return true;
    // Starts at 1, a value that is not accepted below, so a status that cannot be read counts as
    // busy and holds the upload back.
    uint32_t status = 1;
    if (DM_IntGet(INSTALL_STATUS, &status, DO_DEF) != OK)
        log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MNG_SOFTWARE_PATH, INSTALL_STATUS), &mng_sw_status, DO_DEF)",
                       __LINE__);
    return status == 0 || status == 2 || status == 3;
}

int RFU_SW_UPLOAD_internal_sw_download_action(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!mng_sw_idle()) {
        log_err("Failed to initiate RFU_SW_UPLAOD: MNG_SW UPGRADE/DOWNGRADE is in progress\n");
        CMD_printf("Failed to initiate RFU_SW_UPLAOD: MNG_SW UPGRADE/DOWNGRADE is in progress. Please try again when "
                   "finished\n");
        // Gives a management client a specific error number besides the printed text.
        DM_ErrnoSet(ERR_MNG_SW_BUSY);
        CMD_ClosePager();
        return ERROR;
    }
    std::lock_guard<std::recursive_mutex> g(sw_m);
    RFU_SW_UPLOAD_SESSION *s = session_of(id);
    if (s == nullptr)
        return ERROR;
    // One upload at a time: the running one keeps its image, timer and counters.
    if (s->active) {
        log_err("ERROR in RFU_SW_UPLOAD_internal_sw_download_action - already in upload\n");
        DM_LogMsg(id, DEBUG_MASK, "%s", reason_text(6));
        CMD_printf("Already in upload\n");
        CMD_ClosePager();
        return ERROR;
    }
    DM_LogMsg(id, DEBUG_MASK, "RFU_SW_UPLOAD_internal_sw_download_action(), Initializing ...\n");
    // The old text is freed before the new file is read, so the two do not take up memory
    // together.
    std::string().swap(s->image);
    std::string text;
    // Read and checked before the timer is taken and the unit is touched, so a failure here has
    // nothing to undo.
    if (RFU_SW_UPLOAD_open_odu_soft_file(id, &text) != OK) {
        CMD_printf("The outdoor unit's software image is missing or not usable\n");
        return ERROR;
    }
    // The shared timer also keeps the software and firmware uploads apart: this fails while the
    // other one holds it. Once taken, it is given back by Upload_Ended, so every later failure has
    // to end there.
    if (RFU_upload_timer_take(RFU_UPLOAD_SW, RFU_SW_UPLOAD_timer, reinterpret_cast<void *>(uintptr_t(id))) != OK) {
        log_err("ERROR in RFU_SW_UPLOAD_internal_sw_download_action - the firmware upload runs\n");
        CMD_printf("The outdoor unit's firmware upload runs: no software upload now\n");
        return ERROR;
    }
    clear_fields(*s);
    s->image.swap(text);
    s->state = ST_IDLE;
    // Set before the start event, since a bootloader message is dropped while the session is not
    // active.
    s->active = true;
    s->countdown = -1;
    RFU_SW_UPLOAD_UpdateMonitor(id, *s, MON_STARTED);
    // A failed start is not reported to the caller but left to the countdown. After 25 ticks a
    // session that is already waiting asks for the reset again, and one still idle is ended with
    // reason 17.
    if (state_machine(id, *s, EV_START) != OK)
        s->countdown = 25;
    return OK;
}

// Set hook of the reset-to-bootloader parameter. The state machine writes 1 to the parameter, and
// this passes it on to the outdoor unit; its result decides whether that write succeeds.
int RESET_TO_BOOTLOADER_set(ENTITY_ID id, int, uint32_t value)
{
    // Nothing goes to the unit for the value "off" or while the entity is not ready yet.
    if (GLOBAL_IsEntityReady(id) != 1 || value != 1)
        return OK;
    ENTITY_ID rfu = RFU_GetEntityId();
    if (RFU_COMM_send_multi_set_int_to_RFU(rfu, RESET_TO_BOOTLOADER, nullptr, nullptr, nullptr, 1, 0, 0, 0) != OK)
        return log_unexpected(
            "RFU_COMM_send_multi_set_int_to_RFU(id, RESET_TO_BOOTLOADER, NULL, NULL, NULL, data, 0, 0, 0)", __LINE__);
    return OK;
}

// Reads give 2 whatever was written before: the parameter is a trigger, and 1 is the value that
// starts an upload.
int SW_LOAD_COMMAND_Get(ENTITY_ID, int, uint32_t *value)
{
    *value = 2;
    return OK;
}

int SW_LOAD_COMMAND_Set(ENTITY_ID id, int, uint32_t value)
{
    if (value != 1)
        return OK;
    // A writable array, because the command takes argv as char pointers that are not const.
    char name[] = "internal-sw-download-action";
    char *argv[] = {name, nullptr};
    // The start's texts are for a CLI user: a setter's request gets only its result.
    int socket = DM_GetClientSocket();
    DM_SetClientSocket(0);
    if (RFU_SW_UPLOAD_internal_sw_download_action(id, 1, argv) != OK)
        log_unexpected("RFU_SW_UPLOAD_internal_sw_download_action(id, 1, argv)", __LINE__);
    // Put back after success and failure alike, so later output of this request reaches its client
    // again.
    DM_SetClientSocket(socket);
    // A start that failed is only logged; the setter still gets OK.
    return OK;
}

int RFU_SW_UPLOAD_init(ENTITY_ID id)
{
    // The entity holds the session from here on. If it cannot be attached it is deleted at once,
    // and deleting a null pointer after a failed allocation does nothing.
    auto *s = new (std::nothrow) RFU_SW_UPLOAD_SESSION();
    if (s == nullptr || DM_SetUserData(id, s) != OK) {
        delete s;
        return ERROR;
    }
    return OK;
}

const char *const off_on[] = {"off", "on"};
// Indexed by the DL_ values: 3 is "send-block" and 5 is "done". The empty names fill slots 4 and
// 6, so all seven values from 0 to 6 have an entry.
const char *const status_names[] = {"no-internal-download", "error", "starting", "send-block", "", "done", ""};
const DM_INT_DESC reset_desc = {RESET_TO_BOOTLOADER_set, nullptr, nullptr, 0, 0, 1, 0, 2, off_on, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC status_desc = {nullptr, nullptr, nullptr, 0, 0, 6, 0, 7, status_names, 0, nullptr};
const DM_INT_DESC load_desc = {SW_LOAD_COMMAND_Set, SW_LOAD_COMMAND_Get, nullptr, 2, 1, 2, 0, 0, nullptr, 0, nullptr};
const DM_ALARM_DESC event_desc = {};

// The state machine and the monitor reach the first three by name through the constants above.
// sw-load-command is read through its hook, so it needs no stored value.
const MK_PARAM params[] = {
    MK_Int(RESET_TO_BOOTLOADER, "RFU/ODU Reset To Bootloader Command", 0, INTERNAL_LVL, &reset_desc),
    MK_Int(COUNTER, "RFU/ODU internal download counter status", 0, RO_LVL, &counter_desc),
    MK_Int(STATUS, "RFU/ODU internal download status", 0, RO_LVL, &status_desc),
    MK_Int("sw-load-command", "SW load to the RFU", PARAM_GETBYHOOK | PARAM_NO_MEM_HOOK, INTERNAL_LVL, &load_desc),
};
// UpdateMonitor raises events by these names as plain strings, so a name changed here must be
// changed there too.
const MK_ALARM events[] = {
    MK_Event("upload-software-started", &event_desc),       MK_Event("upload-software-succeeded-event", &event_desc),
    MK_Event("upload-software-failed", &event_desc),        MK_Event("upload-software-canceled", &event_desc),
    MK_Event("upload-software-error", &event_desc),
};
// The same function serves this command and a write of 1 to sw-load-command.
const MK_COMMAND commands[] = {
    {"internal-sw-download-action", "Set Internal SW Download action", OPERATOR_LVL, 0x200 | PERMIT_CMD_ON_STBY,
     RFU_SW_UPLOAD_internal_sw_download_action, nullptr},
};

}  // namespace

// Entry for frames that arrive from the bootloader. The entity passed in is not used; the upload
// entity is found by its path.
int RFU_SW_UPLOAD_Receive_Bootloader_Frame(ENTITY_ID, const uint8_t *data, int length)
{
    // Handle_Message relies on a valid pointer and a positive length, and this is where both are
    // ensured.
    if (data == nullptr || length <= 0)
        return ERROR;
    ENTITY_ID id = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH "/rfu-sw-upload", &id) != OK)
        return log_unexpected("DM_EntityFind(ENTITY_RFU_SW_UPLOAD_PATH, &upload_id)", __LINE__);
    std::lock_guard<std::recursive_mutex> g(sw_m);
    RFU_SW_UPLOAD_SESSION *s = session_of(id);
    // With no upload running the frame is dropped and reported as handled.
    if (s == nullptr || !s->active)
        return OK;
    return RFU_SW_UPLOAD_Handle_Message(id, *s, data, length);
}

// Registers the type with its session set-up, the compute hook that drives the countdowns, and the
// tables above. It has to run before create_instance, which refers to the type by name.
int RFU_SW_UPLOAD_create_entity()
{
    return MK_CreateType({SW_UPLOAD, "RFU SW Upload", RFU_SW_UPLOAD_init, nullptr, RFU_SW_UPLOAD_compute, nullptr},
                         {{params, {}, commands}, {{}, events, {}}});
}

int RFU_SW_UPLOAD_create_instance(ENTITY_ID parent) { return DM_CreateInstance(SW_UPLOAD, parent, 0); }
