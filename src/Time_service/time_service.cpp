// The time zone: parameters, the zone source and its compilation, the unit time offset.
#include "Time_service/Time_service.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/notify.h"
#include "engine/param_pm.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_clock.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The zone source and the installed zone as the last install left them.
const char *const ZONE_INSTALLED_RECORD = "/var/lib/qomd/zone-installed";

// The name under which the type is created, its rows are added and its instance is made; the three
// calls have to agree on it.
const char *const TIME_SERVICE = "time-service";
// DST_validate_params puts this code into the engine's errno when a change would make both dates
// fall on one day.
constexpr int ERR_DST_SAME_DAY = 4000;
constexpr uint32_t TIME_DEBUG = 0x10000;
// The "xc-role" value on which the parameters are inhibited; a notification with another value
// lifts the inhibition again.
constexpr uint32_t XC_ROLE_EXTENSION = 1;

// Indexed by month number minus one. These abbreviations go into the zone source and are also what
// month_viewer shows and accepts, so the spelling has to stay one that zic reads.
const char *const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The order is a contract: a position here is the P of set_hook, the param of apply_set, the place
// in read_values' array and the place in zone_index and offset_index. A name moved or inserted
// here has to move in all of them.
const char *const param_names[] = {"dst-offset",       "dst-start-month",  "dst-start-day",     "dst-end-month",
                                   "dst-end-day",      "gmt-offset-hours", "gmt-offset-minutes"};

// Stays 0 until TIME_SERVICE_init runs. The zone update, the offset and the date check receive no
// id from their callers and take it from here.
std::atomic<ENTITY_ID> time_service_id{0};

// Passes the logger's result on, so that a caller can log a failed call and return in one
// statement.
int unexpected(const char *call, int line) { return MK_LogUnexpected("Time_service", call, line); }

// A working copy of the seven settings. Callers fill it from the stored values and then overwrite
// the one being changed, so a new value counts whatever the database still holds.
struct ZoneValues {
    int dst_offset = 0, start_day = 1, end_day = 1, hours = 0, minutes = 0;
    int start_month = 4, end_month = 10;
};

// Works all or nothing: *v is written only after all seven reads succeeded, so a failed read
// leaves the caller's values as they were.
bool read_values(ENTITY_ID id, ZoneValues *v)
{
    uint32_t x[7] = {};
    for (int i = 0; i < 7; i++)
        if (DM_IntGetByName(id, param_names[i], 0, &x[i], DO_DEF) != OK) {
            unexpected((std::string("DM_IntGetByName(id, ") + param_names[i] + ")").c_str(), __LINE__);
            return false;
        }
    v->dst_offset = int(x[0]);
    v->start_month = int(x[1]);
    v->start_day = int(x[2]);
    v->end_month = int(x[3]);
    v->end_day = int(x[4]);
    // The parameter is kept unsigned, so -3 hours arrives as 4294967293 and the cast brings the
    // sign back.
    v->hours = int32_t(x[5]);
    v->minutes = int(x[6]);
    return true;
}

// A number outside 1..12 gives "Jan" instead of reading past the table.
const char *month_name(int m) { return m >= 1 && m <= 12 ? month_names[m - 1] : "Jan"; }

int month_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    uint32_t *v = static_cast<uint32_t *>(value);
    if (dir != TO_INT) {
        // The buffer has to hold more than TIME_SERVICE_MONTH_SIZE bytes, which leaves room for
        // the terminator; a stored number outside 1..12 is refused before it can index the table.
        if (*v < 1 || *v > 12 || len <= TIME_SERVICE_MONTH_SIZE)
            return ERROR;
        std::snprintf(text, size_t(len), "%s", month_names[*v - 1]);
        return OK;
    }
    // Only the first TIME_SERVICE_MONTH_SIZE characters are compared, and case counts. "Sep" is
    // found at m = 8 and stored as 9.
    for (int m = 0; m < 12; m++)
        if (std::strncmp(text, month_names[m], TIME_SERVICE_MONTH_SIZE) == 0) {
            *v = uint32_t(m + 1);
            return OK;
        }
    // An unknown name leaves *v untouched.
    return ERROR;
}

// Zone and offset indexes of each parameter, in param_names order.
const int zone_index[] = {ZONE_DST_OFFSET, ZONE_START_MONTH, ZONE_START_DAY, ZONE_END_MONTH,
                          ZONE_END_DAY,    ZONE_GMT_HOURS,   ZONE_GMT_MINUTES};
const int offset_index[] = {OFFSET_DST_OFFSET, OFFSET_START_MONTH, OFFSET_START_DAY, OFFSET_END_MONTH,
                            OFFSET_END_DAY,    OFFSET_GMT_HOURS,   OFFSET_GMT_MINUTES};

// Every parameter's set: rewrite, compile and install the zone, then the unit offset.
int apply_set(ENTITY_ID id, int param, uint32_t data)
{
    // Negative means the query itself failed, 1 means the entity is still in its Init.
    int state = GLOBAL_IsEntityInInit(id);
    if (state < 0)
        return unexpected("GLOBAL_IsEntityInInit(id)", __LINE__);
    // During Init the hook does nothing, because TIME_SERVICE_init performs the same three steps
    // once for all the parameters together.
    if (state == 1)
        return OK;
    // The new value is handed to both later steps explicitly; they lay it over the stored
    // settings.
    int value = int32_t(data);
    const void *zone_value = &value;
    // The zone source names its months, so for these two indexes the pointer leads to text and for
    // the others to an int.
    if (zone_index[param] == ZONE_START_MONTH || zone_index[param] == ZONE_END_MONTH)
        zone_value = month_name(value);
    if (TIME_SERVICE_WriteZonefile(id, zone_index[param], zone_value) != OK)
        return unexpected("TIME_SERVICE_WriteZonefile(id, index, data)", __LINE__);
    // The source has to be written before this call, since it compiles what is on disk. The first
    // failing step ends the set.
    if (TIME_SERVICE_Zone_update() != OK)
        return unexpected("TIME_SERVICE_Zone_update()", __LINE__);
    if (param == 0)
        DM_LogMsg(id, TIME_DEBUG, "DST_OFFSET_Set complete, data = %d\n", value);
    else if (param == 5)
        DM_LogMsg(id, TIME_DEBUG, "GMT_OFFSET_HOURS_Set complete, data = %d\n", value);
    else if (param == 6)
        DM_LogMsg(id, TIME_DEBUG, "GMT_OFFSET_MINUTES_Set complete, data = %d\n", value);
    // The offset works with numbers only, so a month goes in here as 1..12 and not as its name.
    if (TIME_SERVICE_set_localtime_offset(offset_index[param], value) != OK)
        return unexpected("TIME_SERVICE_set_localtime_offset(index, data)", __LINE__);
    return OK;
}

// P fixes the position in param_names at compile time, giving each descriptor a hook of its own;
// the hook's unnamed int is not used.
template <int P>
int set_hook(ENTITY_ID id, int, uint32_t data)
{
    return apply_set(id, P, data);
}

template <int I>
int dst_test(ENTITY_ID id, int, uint32_t data)
{
    // Before the entity is ready a date is accepted unchecked, because the check compares it with
    // the other dates read from the same entity.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    return DST_validate_params(I, int(data));
}

// A failure on one parameter does not stop the loop: the rest are still switched, and the result
// is ERROR if at least one failed.
int set_inhibited(ENTITY_ID id, bool inhibit)
{
    int result = OK;
    for (const char *name : param_names)
        if ((inhibit ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name)) != OK) {
            log_err("FAIL::%s - (%s)::%d", "TIME_SERVICE_inhibit_parameters_handler", name, __LINE__);
            result = ERROR;
        }
    return result;
}

int TIME_SERVICE_Notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    const DM_NotifySet *set = static_cast<const DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr) {
        log_err("function recived unexpected pointer value- file:%s, line:%d\n", __FILE__, __LINE__);
        return ERROR;
    }
    if (type != 0) {
        log_err("function recived unexpected Msg Type- file:%s, line:%d\n", __FILE__, __LINE__);
        return ERROR;
    }
    // Has to agree with the number in the subscriptions table.
    if (cookie != 1) {
        log_err("function recived unexpected cookie- file:%s, line:%d\n", __FILE__, __LINE__);
        return ERROR;
    }
    uint32_t role = 0;
    // Copying the bytes reads the role without assuming anything about the alignment or type of
    // the notified data.
    std::memcpy(&role, set->data, sizeof role);
    // Handles both directions: a unit that becomes an extension loses write access to the
    // settings, and one that leaves the role gets it back.
    if (set_inhibited(dst, role == XC_ROLE_EXTENSION) != OK)
        return unexpected("DM_DoAll(id, TIME_SERVICE_inhibit_parameters_handler)", __LINE__);
    return OK;
}

const MK_SUBSCRIPTION subscriptions[] = {{"idc-board", "xc-role", 1}};

int TIME_SERVICE_init(ENTITY_ID id)
{
    // Has to come first, since the zone update and the offset below read the id from this
    // variable.
    time_service_id = id;
    // Subscribing before the role is read below means that a change between the two steps is still
    // notified.
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_CHECK_LINE("TIME_SERVICE_InitSubscribe(id) != OK");
        return ERROR;
    }
    // The board's role was decided before this Init could hear of it.
    if (IDC_BOARD_IsXcExtension() == 1)
        set_inhibited(id, true);
    // ZONE_ALL with a null value writes the stored settings as they are. The order of the three
    // steps is the one apply_set uses, and a failed step fails the Init.
    if (TIME_SERVICE_WriteZonefile(id, ZONE_ALL, nullptr) != OK)
        return unexpected("TIME_SERVICE_WriteZonefile(id, ZONE_ALL, NULL)", __LINE__);
    if (TIME_SERVICE_Zone_update() != OK)
        return unexpected("TIME_SERVICE_Zone_update()", __LINE__);
    if (TIME_SERVICE_set_localtime_offset(OFFSET_ALL, 0) != OK)
        return unexpected("TIME_SERVICE_set_localtime_offset(0, 0)", __LINE__);
    return OK;
}

// West of GMT the minutes lie west too: "-3:30" is three and a half hours behind.
int gmt_base(int hours, int minutes) { return hours * 3600 + (hours < 0 ? -minutes : minutes) * 60; }

// Exit code of a raw wait status (the status itself when the program did not exit).
int exit_code(int raw) { return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : raw; }

// The daemon's local time follows the root's zone: the zone is read again by name (the C
// library reads a zone of an unchanged name only once).
void reload_zone()
{
    // Without a unit root TZ is left alone and only the tzset at the end runs.
    if (!unit_root().empty()) {
        setenv("TZ", "UTC0", 1);
        tzset();
        // The leading colon makes the C library take the rest as the name of a zone file.
        setenv("TZ", (":" + unit_path("/etc/localtime")).c_str(), 1);
    }
    tzset();
}

const DM_INT_DESC dst_offset_desc = {set_hook<0>, nullptr, nullptr, 0, 0, 23, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC start_month_desc = {set_hook<1>, nullptr, dst_test<1>, 4, 1, 12, 0, 0, nullptr, 0, nullptr};
// The two template numbers differ on purpose: 2 is the place in param_names, 3 is the start day in
// DST_validate_params. end_month_desc crosses over the same way with 3 and 2.
const DM_INT_DESC start_day_desc = {set_hook<2>, nullptr, dst_test<3>, 1, 1, 31, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC end_month_desc = {set_hook<3>, nullptr, dst_test<2>, 10, 1, 12, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC end_day_desc = {set_hook<4>, nullptr, dst_test<4>, 1, 1, 31, 0, 0, nullptr, 0, nullptr};
// The lower bound -12 travels as an unsigned number, so whoever reads this parameter has to cast
// it back to a signed one.
const DM_INT_DESC hours_desc = {set_hook<5>, nullptr, nullptr, 0, uint32_t(-12), 13, 1, 0, nullptr, 0, nullptr};
const DM_INT_DESC minutes_desc = {set_hook<6>, nullptr, nullptr, 0, 0, 59, 0, 0, nullptr, 0, nullptr};

// The names have to match param_names letter for letter, because reading and inhibiting go by
// name. The two months carry month_viewer, so users see "Apr" where 4 is stored.
const MK_PARAM params[] = {
    MK_Int("dst-offset", "Daylight Saving Time offset", PARAM_PERSISTANCE, OPERATOR_LVL, &dst_offset_desc),
    MK_Viewer(MK_Int("dst-start-month", "Daylight Saving Time starting month", PARAM_PERSISTANCE, OPERATOR_LVL,
                     &start_month_desc),
              month_viewer),
    MK_Int("dst-start-day", "Daylight Saving Time starting day", PARAM_PERSISTANCE, OPERATOR_LVL, &start_day_desc),
    MK_Viewer(MK_Int("dst-end-month", "Daylight Saving Time ending month", PARAM_PERSISTANCE, OPERATOR_LVL,
                     &end_month_desc),
              month_viewer),
    MK_Int("dst-end-day", "Daylight Saving Time ending day", PARAM_PERSISTANCE, OPERATOR_LVL, &end_day_desc),
    MK_Int("gmt-offset-hours", "NTP offset from GMT (hours part)", PARAM_PERSISTANCE, OPERATOR_LVL, &hours_desc),
    MK_Int("gmt-offset-minutes", "NTP offset from GMT (minutes part)", PARAM_PERSISTANCE, OPERATOR_LVL,
           &minutes_desc),
};

}  // namespace

// Builds the source from the stored settings with one of them replaced by value. For the two month
// indexes value points to text, for the other single settings to an int, and for ZONE_ALL it may
// be null.
int TIME_SERVICE_WriteZonefile(ENTITY_ID id, int index, const void *value)
{
    ZoneValues v;
    if (!read_values(id, &v))
        return ERROR;
    std::string start_month = month_name(v.start_month), end_month = month_name(v.end_month);
    if (value == nullptr && index != ZONE_ALL) {
        log_err("Condition Occured in file:%s, line:%d\n", __FILE__, __LINE__);
        return ERROR;
    }
    // The months are left out because their pointer leads to characters, which must not be read as
    // an int.
    int n = value != nullptr && index != ZONE_START_MONTH && index != ZONE_END_MONTH
                ? *static_cast<const int *>(value)
                : 0;
    switch (index) {
    case ZONE_GMT_HOURS: v.hours = n; break;
    case ZONE_GMT_MINUTES: v.minutes = n; break;
    case ZONE_START_MONTH: start_month.assign(static_cast<const char *>(value), TIME_SERVICE_MONTH_SIZE); break;
    case ZONE_END_MONTH: end_month.assign(static_cast<const char *>(value), TIME_SERVICE_MONTH_SIZE); break;
    case ZONE_START_DAY: v.start_day = n; break;
    case ZONE_END_DAY: v.end_day = n; break;
    case ZONE_DST_OFFSET: v.dst_offset = n; break;
    default: break;
    }
    char *text = nullptr;
    // The first rule switches to dst_offset hours of saving and the second back to 0, both at
    // 02:00. With 1 hour from Apr 1 the first reads "Rule Rule_qomd min max - Apr 1 02:00 1 D",
    // tabs between the fields. Hours -3 and minutes 30 print as "-3:30" on the zone line.
    if (asprintf(&text,
                 "# Configuration Format Version: 1.1\n#RULE\tNAME\t\tFROM\tTO\tYEARTYPE\tSTARTDATE\tSTARTTIME\t"
                 "SAVE\n%s\t%s\t%s\t%s\t%c\t%s\t%d\t%s\t%d\tD\n%s\t%s\t%s\t%s\t%c\t%s\t%d\t%s\t%d\tD\n#ZONE\tNAME\t"
                 "\tSTARTING TIME\tRULE\n%s\t%s\t%02d:%02d\t%s\tEST\n",
                 "Rule", "Rule_qomd", "min", "max", '-', start_month.c_str(), v.start_day, "02:00", v.dst_offset,
                 "Rule", "Rule_qomd", "min", "max", '-', end_month.c_str(), v.end_day, "02:00", 0, "Zone",
                 "Zone_qomd", v.hours, v.minutes, "Rule_qomd") < 0) {
        log_err("TIME_SERVICE_WriteZonefile: error printing to Zone_qomu file. errno(%d)", errno);
        return ERROR;
    }
    // Copied and freed at once, so that none of the returns below has to release the buffer.
    std::string lines(text);
    std::free(text);
    std::string path = unit_path(TIME_SERVICE_ZONE_FILE);
    // Unchanged settings leave the source as it is, so that its install can be known current.
    if (util_file_holds(path, lines))
        return OK;
    unit_mkdirs(path.substr(0, path.rfind('/')));
    // The "e" closes the descriptor in programs started later, such as zic.
    FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        log_err("TIME_SERVICE_WriteZonefile: error opening Zone_qomu file. errno(%d)", errno);
        return ERROR;
    }
    if (std::fwrite(lines.data(), 1, lines.size(), f) != lines.size())
        log_err("TIME_SERVICE_WriteZonefile: error printing to Zone_qomu file. errno(%d)", errno);
    // Buffered text may reach the disk only at the close, so a full disk can first show here.
    if (std::fclose(f) != 0) {
        log_err("TIME_SERVICE_WriteZonefile: error closing Zone_qomu file. errno(%d)", errno);
        return ERROR;
    }
    return OK;
}

int TIME_SERVICE_Zone_update()
{
    std::string zoneinfo = unit_path("/usr/share/zoneinfo");
    std::string source = unit_path(TIME_SERVICE_ZONE_FILE);
    // zic names its output after the Zone line, so "Zone_qomd" here and in
    // TIME_SERVICE_WriteZonefile have to stay the same.
    std::string compiled = zoneinfo + "/Zone_qomd", localtime = unit_path("/etc/localtime");
    std::string record = unit_path(ZONE_INSTALLED_RECORD);
    ENTITY_ID id = time_service_id;
    // A failed state query (negative) counts as starting too, as does a call before Init has set
    // the id.
    bool starting = id == 0 || GLOBAL_IsEntityInInit(id) != 0;
    // A start whose source is the one last installed, with the installed zone as it was left,
    // compiles, replaces and flushes nothing.
    std::string print = util_file_print(source);
    // The record holds the print of the source followed by that of the installed zone, so a change
    // to either one forces a new compile. An empty source print never matches.
    if (starting && !print.empty() && util_file_holds(record, print + util_file_print(localtime)))
        return OK;
    unit_mkdirs(zoneinfo);
    // The compiled zone goes to the unit's own zone folder.
    const char *zic[] = {"zic", "-d", zoneinfo.c_str(), source.c_str(), nullptr};
    // A zic that was killed or could not be started also gives a nonzero status here, so the old
    // zone stays installed.
    int status = exit_code(util_run_argv(zic, 1));
    if (status != 0) {
        log_err("TIME_SERVICE_Zone_update: error compiling Zone_qomd. Exitstatus(%d)", status);
        return ERROR;
    }
    // The rename swaps the zone in one step, so a reader finds the old file or the new one, never
    // half of one. Both paths have to lie on the same file system.
    if (std::rename(compiled.c_str(), localtime.c_str()) != 0) {
        log_err("TIME_SERVICE_Zone_update: error moving Zone_qomd file. Exitstatus(%d)", errno);
        return ERROR;
    }
    util_sync_files({"/etc/localtime"});
    std::string installed = util_file_print(localtime);
    // If either print is missing or the record cannot be written, the record is removed, and the
    // next start compiles again instead of relying on a stale one.
    if (print.empty() || installed.empty() || unit_mkdirs(record.substr(0, record.rfind('/'))) != 0 ||
        util_file_put(record, print + installed) != 0)
        unlink(record.c_str());
    // A start ends here: the daemon's own zone is not reloaded and the hardware clock is not
    // written.
    if (starting)
        return OK;
    // Has to follow the rename, otherwise the library would load the old zone again.
    reload_zone();
    const char *hwclock[] = {"hwclock", "--systohc", nullptr};
    status = util_run_machine_cmd(hwclock);
    if (status != 0) {
        log_err("TIME_SERVICE_Zone_update: error on hwclock setting. ExitStatus(%d)", status);
        return ERROR;
    }
    DM_LogMsg(id, TIME_DEBUG, "TIME_SERVICE_Zone_update : tzset & hwclock where successfully updated.\n");
    return OK;
}

int TIME_SERVICE_offset_at(int hours, int minutes, int dst_offset, int start_month, int start_day, int end_month,
                           int end_day, const struct tm *t)
{
    // In seconds: hours -3 and minutes 30 give -10800 - 1800 = -12600, hours 5 and minutes 30 give
    // 19800. With hours 0 the minutes count as east.
    int base = gmt_base(hours, minutes);
    int month = t->tm_mon + 1, day = t->tm_mday, hour = t->tm_hour;
    // The start day itself counts only from 02:00, the hour written in the zone rules. With start
    // Apr 1, 01:59 that day is still outside and 02:00 is inside.
    bool after_start = month > start_month || (month == start_month && day > start_day) ||
                       (month == start_month && day == start_day && hour >= 2);
    bool before_end = month < end_month || (month == end_month && day < end_day) ||
                      (month == end_month && day == end_day && hour < 2);
    // With GMT+2, one hour of saving and the dates Apr 1 to Oct 1, July 15 gives 7200 + 3600 =
    // 10800 and January gives 7200.
    return after_start && before_end ? base + dst_offset * 3600 : base;
}

int TIME_SERVICE_set_localtime_offset(int index, int value)
{
    ENTITY_ID id = time_service_id;
    ZoneValues v;
    if (!read_values(id, &v))
        return ERROR;
    // Lays the new value over the stored one; an index without a case, as in the call from Init,
    // leaves the stored settings in force.
    switch (index) {
    case OFFSET_GMT_HOURS: v.hours = value; break;
    case OFFSET_GMT_MINUTES: v.minutes = value; break;
    case OFFSET_DST_OFFSET: v.dst_offset = value; break;
    case OFFSET_START_MONTH: v.start_month = value; break;
    case OFFSET_START_DAY: v.start_day = value; break;
    case OFFSET_END_MONTH: v.end_month = value; break;
    case OFFSET_END_DAY: v.end_day = value; break;
    default: break;
    }
    // The unit's local standard time: its clock moved by the GMT offset.
    time_t local = unit_clock_now() + gmt_base(v.hours, v.minutes);
    struct tm t = {};
    gmtime_r(&local, &t);
    int offset = TIME_SERVICE_offset_at(v.hours, v.minutes, v.dst_offset, v.start_month, v.start_day, v.end_month,
                                        v.end_day, &t);
    DM_LogMsg(id, TIME_DEBUG, "TIME_SERVICE_Zone_update : offset (%d) was set\n", offset);
    // The offset is in seconds and already includes the saving, if it applies now.
    DM_SetTimeOffset(offset);
    DM_PMTimeFixBranch(0);
    return OK;
}

// Tests one new date part against the three stored ones, before the change is made.
int DST_validate_params(int index, int value)
{
    ZoneValues v;
    if (!read_values(time_service_id, &v)) {
        DM_CHECK_LINE("res != OK");
        return ERROR;
    }
    switch (index) {
    case 1: v.start_month = value; break;
    case 2: v.end_month = value; break;
    case 3: v.start_day = value; break;
    case 4: v.end_day = value; break;
    default: log_err("Time_services: ntp_validation: illegal param. index!\n"); return ERROR;
    }
    // With the dates Apr 1 and Oct 1, setting the end month to 4 makes both Apr 1 and is refused.
    // Parameters change one at a time, so each step in between has to pass as well.
    if (v.start_month == v.end_month && v.start_day == v.end_day) {
        DM_CHECK_LINE("start and end date are equal");
        DM_ErrnoSet(ERR_DST_SAME_DAY);
        return ERROR;
    }
    return OK;
}

int TIME_SERVICE_create_entity()
{
    // The type has to exist before a parameter can be copied to it or rows added.
    if (MK_CreateType({TIME_SERVICE, "Time service", TIME_SERVICE_init, nullptr, nullptr, TIME_SERVICE_Notify}, {}) != OK)
        return ERROR;
    // The engine's date and time, where the shelf manager and users find it.
    if (DM_CopyParam(TIME_SERVICE, "template", "time-and-date", "time", "Time and date", OPERATOR_LVL, 1) != OK) {
        DM_CHECK_LINE("DM_CopyParam(time-and-date) != OK");
        return ERROR;
    }
    return MK_CreateRows(TIME_SERVICE, {{params}});
}

int TIME_SERVICE_create_instance(ENTITY_ID parent) { return DM_CreateInstance(TIME_SERVICE, parent, 0); }

// Gives 0 until TIME_SERVICE_init has run.
ENTITY_ID TIME_SERVICE_get_id() { return time_service_id; }
