// The description files a unit ships, held against what a real unit creates: every
// parameter, command, alarm and event of the model has its record, every record names
// something that exists, every alarm and event record has its text and origin, every engine
// error code has its text, every confirmation text is asked for by some record and what
// cannot be undone asks for one. The unit writes what it has with its own debug
// sub-commands ("xml-param", "xml-command", "xml-alarm"), so what counts as needing a
// record is exactly what the engine's writers describe. Rows that only some boards have
// are made by a unit of such a board: the default board and one with the radio's Ethernet
// sub-system (sub-type 5) between them make every row.
#include "engine/dm_error.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/text_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One file's records by key ("entity/name", or the ID), and what they ask of others.
struct Records {
    std::map<std::string, int> count;  // key -> records with it
    std::set<std::string> confirm_ids;  // userConfirm values other than 0
    std::map<std::string, std::string> confirm_of;  // key -> its userConfirm other than 0
};

// What cannot be undone or cuts the operator off, which the shell asks about first.
const struct {
    const char *file, *key;
} CONFIRMED[] = {
    {"commands.xml", "idc-board/reset-idc-hw"},
    {"commands.xml", "remote-idu/remote-reset-idc-hw"},
    {"commands.xml", "shelf-manager/reset-unit"},
    {"commands.xml", "shelf-manager/reset-shelf"},
    {"commands.xml", "shelf-manager/reset-extensions"},
    {"commands.xml", "rfu/hardware-reset"},
    {"commands.xml", "cfg-service/set-to-default"},
    {"commands.xml", "alarm-service/alarms-set-to-default"},
    {"commands.xml", "event-log/clear"},
    {"commands.xml", "config-log/clear-config-log"},
    {"commands.xml", "pm-service/clear-entire-pm"},
    {"commands.xml", "users/delete-user"},
    {"commands.xml", "mng-software/upgrade"},
    {"commands.xml", "mng-software/downgrade"},
    {"commands.xml", "mng-software/rollback"},
    {"commands.xml", "mng-software/timer-upgrade"},
    {"commands.xml", "mng-software/timer-downgrade"},
    {"commands.xml", "mng-software/timer-rollback"},
    {"commands.xml", "mng-software/package-install"},
    {"commands.xml", "mng-software/package-reinstall"},
    {"commands.xml", "mng-software/kernel-reinstall"},
    {"commands.xml", "mng-software/package-uninstall"},
    {"params.xml", "modem/cold-reset"},
    {"params.xml", "modem/warm-reset"},
    {"params.xml", "rfu/soft-reset"},
    {"params.xml", "radio/radio-if-interface"},
    {"params.xml", "mng-protocols/telnet-admin"},
    {"params.xml", "mng-protocols/web-admin"},
};

struct ReadCtx {
    Records *out;
    bool by_id;
};

int collect(EXPAT_PARSE_STATE *s, void *arg)
{
    auto *c = static_cast<ReadCtx *>(arg);
    auto text = [&](int i) { return std::string(s->values[i] != nullptr ? s->values[i] : ""); };
    std::string key = c->by_id ? text(0) : text(0) + "/" + text(1);
    c->out->count[key]++;
    if (!c->by_id && s->count > 2) {
        std::string confirm = text(2);
        if (!confirm.empty() && confirm != "0") {
            c->out->confirm_ids.insert(confirm);
            c->out->confirm_of[key] = confirm;
        }
    }
    return 0;
}

// Key fields first; for params and commands the confirmation id third.
Records read_records(const std::string &path, const char *tag, std::vector<const char *> names, bool by_id)
{
    Records r;
    ReadCtx ctx{&r, by_id};
    EXPECT_EQ(expat_XMLParse(path.c_str(), names.data(), int(names.size()), tag, collect, &ctx), 0) << path;
    return r;
}

// An alarm or event record without the text an operator reads in the alarm list and the
// event log (its description) or without its source (origin: the list's Module column, the
// log's Origin column): "entity/name" of each.
int collect_unreadable(EXPAT_PARSE_STATE *s, void *arg)
{
    auto *out = static_cast<std::vector<std::string> *>(arg);
    auto text = [&](int i) { return std::string(s->values[i] != nullptr ? s->values[i] : ""); };
    if (text(2).empty())
        out->push_back(text(0) + "/" + text(1) + " has no description");
    if (text(3).empty())
        out->push_back(text(0) + "/" + text(1) + " has no origin");
    return 0;
}

// The record of key as the unit wrote it, to paste into the shipped file.
std::string written_record(const std::string &text, const char *tag, const char *name_field, const std::string &key)
{
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">\n";
    auto field = [](const std::string &rec, const std::string &name) {
        size_t a = rec.find("<" + name + ">"), b = rec.find("</" + name + ">");
        return a == std::string::npos || b == std::string::npos ? std::string()
                                                                : rec.substr(a + name.size() + 2, b - a - name.size() - 2);
    };
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        size_t end = text.find(close, at);
        if (end == std::string::npos)
            break;
        std::string rec = text.substr(at, end + close.size() - at);
        if (field(rec, "entity_name") + "/" + field(rec, name_field) == key)
            return rec;
    }
    return {};
}

// Whether a module's source sets the error code (its number as a whole token).
bool module_sets_code(const std::string &id)
{
    namespace fs = std::filesystem;
    for (const auto &e : fs::recursive_directory_iterator(test_source_dir() + "/src")) {
        std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        std::string text = test_read_file(e.path().string());
        for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
            bool start = at == 0 || !isalnum(static_cast<unsigned char>(text[at - 1]));
            size_t end = at + id.size();
            if (start && (end == text.size() || !isalnum(static_cast<unsigned char>(text[end]))))
                return true;
        }
    }
    return false;
}

const struct {
    const char *name;
    TestBoardItems items;
} BOARDS[] = {
    {"DefaultBoard", {}},
    {"EssBoard", {{"board-sub-type", "5"}}},
};

struct DescriptionCoverage : ::testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(DescriptionCoverage, ShippedFilesDescribeWhatARealUnitCreates)
{
    TestUnit u{"coverage"};
    if (!BOARDS[GetParam()].items.empty())
        u.board(test_board(BOARDS[GetParam()].items));
    ASSERT_EQ(u.up(), 0);
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(u.path("/tmp/vrex1")); }));
    // What the unit has, written by the unit.
    const char *const writers[] = {"xml-param", "xml-command", "xml-alarm"};
    for (const char *w : writers) {
        RequestReply r;
        // A plain name: the daemon writes it in the unit's folder.
        std::string line = std::string("debug ") + w + " " + w + ".xml";
        ASSERT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("debug"), rq_str(line)}, &r));
        ASSERT_EQ(r.retval, 0) << line;
    }
    client.close();
    std::string etc = u.path("/usr/local/etc/");
    std::vector<std::string> faults;

    struct Kind {
        const char *file, *tag, *name_field, *what;
        const char *written;
    } kinds[] = {
        {"params.xml", "params", "param_name", "parameter", "xml-param"},
        {"commands.xml", "commands", "command_name", "command", "xml-command"},
        {"alarms.xml", "alarms", "alarm_name", "alarm or event", "xml-alarm"},
    };
    std::set<std::string> asked_confirmations;
    std::map<std::string, std::string> confirm_of;  // "file:key" -> userConfirm
    std::string paste;
    for (const Kind &k : kinds) {
        Records shipped = read_records(etc + k.file, k.tag, {"entity_name", k.name_field, "userConfirm"}, false);
        for (const auto &[key, id] : shipped.confirm_of)
            confirm_of[std::string(k.file) + ":" + key] = id;
        Records model = read_records(u.path("/") + k.written + ".xml", k.tag, {"entity_name", k.name_field}, false);
        asked_confirmations.insert(shipped.confirm_ids.begin(), shipped.confirm_ids.end());
        std::string written = test_read_file(u.path("/") + k.written + ".xml");
        for (const auto &[key, n] : model.count)
            if (shipped.count.count(key) == 0) {
                faults.push_back(std::string(k.file) + ": no record for the " + k.what + " " + key);
                paste += std::string(k.file) + ":\n" + written_record(written, k.tag, k.name_field, key);
            }
        for (const auto &[key, n] : shipped.count)
            if (n > 1)
                faults.push_back(std::string(k.file) + ": " + std::to_string(n) + " records for " + key +
                                 " (the last one wins)");
    }

    // Records naming what does not exist, or that cannot be applied, were refused by the
    // loaders as the unit started; each complaint names its file and record.
    std::string log = u.log();
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.find(etc) != std::string::npos)
            faults.push_back("refused at start: " + line);
    }

    // The texts 10000 to 10099 are the engineering port's numbered paths, not error codes.
    Records errno_records = read_records(etc + "errno.xml", "errno", {"ID", "Text"}, true);
    for (int code = DM_ERR_ABOVE_MAX; code <= DM_ERR_FAILED; code++)
        if (code != DM_ERR_NO_CONTEXT && errno_records.count.count(std::to_string(code)) == 0)
            faults.push_back("errno.xml: no text for the engine error code " + std::to_string(code));
    for (const auto &[id, n] : errno_records.count) {
        int64_t code = -1;
        if (safe_parse_number(id.c_str(), &code, 10) != 0 || code == DM_ERR_NO_CONTEXT ||
            (code > DM_ERR_FAILED && code < DM_ERR_MODULE_BASE) || code <= 0)
            faults.push_back("errno.xml: ID " + id + " is no error code");
        else if (code >= DM_ERR_MODULE_BASE && !(code >= 10000 && code <= 10099) && !module_sets_code(id))
            faults.push_back("errno.xml: no module sets the error code " + id);
        if (n > 1)
            faults.push_back("errno.xml: " + std::to_string(n) + " texts for " + id);
    }

    std::vector<std::string> unreadable;
    const char *const alarm_fields[] = {"entity_name", "alarm_name", "description", "origin"};
    EXPECT_EQ(expat_XMLParse((etc + "alarms.xml").c_str(), alarm_fields, 4, "alarms", collect_unreadable, &unreadable), 0);
    for (const std::string &u : unreadable)
        faults.push_back("alarms.xml: " + u);

    Records confirmations = read_records(etc + "User_Confirmation.xml", "User_Confirmation", {"ID", "Text"}, true);
    for (const std::string &id : asked_confirmations)
        if (confirmations.count.count(id) == 0)
            faults.push_back("User_Confirmation.xml: no text for the userConfirm " + id + " of a record");
    for (const auto &[id, n] : confirmations.count)
        if (asked_confirmations.count(id) == 0)
            faults.push_back("User_Confirmation.xml: text " + id + " is asked for by no params or commands record");
    for (const auto &c : CONFIRMED)
        if (confirm_of.count(std::string(c.file) + ":" + c.key) == 0)
            faults.push_back(std::string(c.file) + ": " + c.key + " asks no confirmation (userConfirm)");

    std::string report;
    for (const std::string &f : faults)
        report += "  " + f + "\n";
    if (!paste.empty())
        report += "The missing records as the unit describes them (give each a help text for users and "
                  "check its privilege, which the record sets):\n" +
                  paste;
    EXPECT_TRUE(faults.empty()) << "The description files in etc/usr/local/etc/ and the unit's model differ ("
                                << faults.size() << "):\n"
                                << report;
}

INSTANTIATE_TEST_SUITE_P(Boards, DescriptionCoverage, ::testing::Range<size_t>(0, std::size(BOARDS)),
                         [](const ::testing::TestParamInfo<size_t> &info) { return BOARDS[info.param].name; });
