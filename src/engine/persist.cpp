// Persistence of parameter values in Berkeley DB hash stores.
#include "engine/persist.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <db.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/param_alarm.h"
#include "engine/param_hook.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_root.h"

namespace {

// Serialises every store operation of the process, across all stores.
std::mutex persist_mutex;
// Read by the service's thread while the exiting process closes it.
std::atomic<PR_STORE *> global_db{nullptr};
// Never destroyed: engine threads may still save while the exiting process runs destructors.
std::string &list_key = *new std::string();
// Every handle open now: a handle closed by another thread (a replacement, the exit) is
// refused instead of used.
std::set<PR_STORE *> &open_stores = *new std::set<PR_STORE *>();

bool is_open(PR_STORE *db) { return open_stores.count(db) != 0; }

// Stores hold the clear-text secrets of some modules: never readable by others.
constexpr int STORE_MODE = 0600;

// A store is updated in place by the library, so a process killed while pages are being
// written would leave a file that mixes two states. Before the first change after a sync
// the file as last synced is copied to "<file>.bak"; the sync that completes removes it.
// Opening a store whose ".bak" exists puts the copy back: every value is then one that
// was written and synced, never a mixture.
struct StoreState {
    std::string path;  // real path of the store file
    bool dirty = false;
};

std::string backup_of(const std::string &path) { return path + ".bak"; }

int copy_file(const std::string &src, const std::string &dst)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, STORE_MODE);
    if (out < 0) {
        close(in);
        return -1;
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = -1;
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, size_t(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                err = -1;
                break;
            }
            off += w;
        }
        if (err != 0)
            break;
    }
    close(in);
    if (close(out) != 0)
        err = -1;
    return err;
}

// Called with the mutex held before anything may change the file.
int before_change(PR_STORE *db)
{
    auto *st = static_cast<StoreState *>(db->app_private);
    if (st == nullptr || st->dirty)
        return 0;
    // Complete copy first, then the name that marks it valid.
    std::string bak = backup_of(st->path), tmp = bak + ".tmp";
    if (copy_file(st->path, tmp) != 0 || rename(tmp.c_str(), bak.c_str()) != 0) {
        unlink(tmp.c_str());
        log_err("store %s: no copy before change: %s", st->path.c_str(), strerror(errno));
        return -1;
    }
    st->dirty = true;
    return 0;
}

// Called with the mutex held once the file holds every change.
void after_sync(PR_STORE *db)
{
    auto *st = static_cast<StoreState *>(db->app_private);
    if (st != nullptr && st->dirty) {
        unlink(backup_of(st->path).c_str());
        st->dirty = false;
    }
}

// A copy left by a process that stopped between a change and its sync goes back in place.
void recover_backup(const std::string &path)
{
    std::string bak = backup_of(path);
    unlink((bak + ".tmp").c_str());
    struct stat st;
    if (stat(bak.c_str(), &st) == 0) {
        if (rename(bak.c_str(), path.c_str()) == 0)
            log_err("store %s: unsynced changes of a stopped run dropped", path.c_str());
        else
            log_err("store %s: copy not put back: %s", path.c_str(), strerror(errno));
    }
}

void close_locked(PR_STORE *db)
{
    if (open_stores.erase(db) == 0)
        return;
    auto *st = static_cast<StoreState *>(db->app_private);
    int err = db->close(db, 0);
    if (st != nullptr) {
        if (err == 0 && st->dirty)
            unlink(backup_of(st->path).c_str());
        delete st;
    }
}

// Makes an empty store at path through a file beside it, renamed into place when complete;
// on failure nothing is left and the caller's own open reports it.
void create_in_place_of(const std::string &path, const char *key)
{
    std::string fresh = path + ".new";
    unlink(fresh.c_str());
    PR_STORE *db = nullptr;
    if (db_create(&db, nullptr, 0) != 0)
        return;
    bool made = (key == nullptr || db->set_encrypt(db, key, DB_ENCRYPT_AES) == 0) &&
                db->open(db, nullptr, fresh.c_str(), nullptr, DB_HASH, DB_CREATE, STORE_MODE) == 0;
    // close flushes what the library wrote.
    made = db->close(db, 0) == 0 && made;
    if (!made || rename(fresh.c_str(), path.c_str()) != 0)
        unlink(fresh.c_str());
}

PR_STORE *open_locked(const char *file, const char *mode, const char *key, const char *who)
{
    PR_STORE *db = nullptr;
    int ret = db_create(&db, nullptr, 0);
    if (ret != 0) {
        log_check("ret != 0", __FILE__, who, __LINE__);
        return nullptr;
    }
    uint32_t flags = 0;
    for (const char *m = mode ? mode : ""; *m; m++) {
        if (*m == 'r')
            flags |= DB_RDONLY;
        else if (*m == 'w')
            flags |= DB_CREATE;
    }
    if (key != nullptr) {
        ret = db->set_encrypt(db, key, DB_ENCRYPT_AES);
        if (ret != 0) {
            log_err("PR_Open fail on encrypt %s :(%d) %s", file, ret, db_strerror(ret));
            db->close(db, 0);
            return nullptr;
        }
    }
    std::string path = unit_path(file);
    if ((flags & DB_RDONLY) == 0) {
        recover_backup(path);
        // A new store is made beside its name and renamed into place once the library has
        // written it: a process killed while the library makes the file leaves no half-made
        // store under the name (the library would wait on one for minutes, as on a file
        // another process is still making). An empty file is such a leftover of before.
        struct stat st;
        bool missing = stat(path.c_str(), &st) != 0;
        if ((flags & DB_CREATE) != 0 && !missing && S_ISREG(st.st_mode) && st.st_size == 0) {
            log_err("PR_Open: %s is empty, made again", file);
            unlink(path.c_str());
            missing = true;
        }
        if ((flags & DB_CREATE) != 0 && missing)
            create_in_place_of(path, key);
    }
    ret = db->open(db, nullptr, path.c_str(), nullptr, DB_HASH, flags, STORE_MODE);
    if (ret != 0) {
        log_err("PR_Open fail on open %d,%s", ret, db_strerror(ret));
        db->close(db, 0);
        return nullptr;
    }
    if ((flags & DB_RDONLY) == 0)
        db->app_private = new StoreState{path, false};
    open_stores.insert(db);
    return db;
}

// Runs argv with stdin/stdout redirected (-1 keeps the descriptor); the child's pid or -1.
pid_t spawn(const char *const argv[], int in, int out)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0)
            dup2(out, 1);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        execvp(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Dumps src in salvage mode and loads the records into dst (a new file); 0 or -1.
int salvage_copy(const std::string &src, const std::string &dst)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const char *dump[] = {"db5.3_dump", "-r", src.c_str(), nullptr};
    const char *load[] = {"db5.3_load", dst.c_str(), nullptr};
    pid_t p1 = spawn(dump, -1, fds[1]);
    pid_t p2 = p1 < 0 ? -1 : spawn(load, fds[0], -1);
    close(fds[0]);
    close(fds[1]);
    int s1 = p1 < 0 ? -1 : wait_status(p1);
    int s2 = p2 < 0 ? -1 : wait_status(p2);
    // The dump of a damaged file may end with a complaint; what it salvaged is kept as
    // long as the loader accepted it.
    (void)s1;
    return s2 == 0 ? 0 : -1;
}

// The folder of a path ("." when it has none).
std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int verify_locked(const std::string &path, const char *key = nullptr)
{
    PR_STORE *db = nullptr;
    if (db_create(&db, nullptr, 0) != 0)
        return -1;
    db->set_errfile(db, nullptr);
    if (key != nullptr && db->set_encrypt(db, key, DB_ENCRYPT_AES) != 0) {
        db->close(db, 0);
        return -1;
    }
    // verify always discards the handle.
    int ret = db->verify(db, path.c_str(), nullptr, nullptr, 0);
    return ret == 0 ? 0 : -1;
}

}  // namespace

PR_STORE *PR_Open(const char *file, const char *mode)
{
    std::lock_guard<std::mutex> g(persist_mutex);
    return open_locked(file, mode, nullptr, "PR_Open");
}

PR_STORE *PR_OpenSecure(const char *file, const char *mode, const char *key)
{
    std::lock_guard<std::mutex> g(persist_mutex);
    return open_locked(file, mode, key ? key : "", "PR_OpenSecure");
}

int PR_FileExists(const char *path)
{
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 ? 0 : -1;
}

int PR_Close(PR_STORE *db)
{
    std::lock_guard<std::mutex> g(persist_mutex);
    if (db != nullptr)
        close_locked(db);
    return 0;
}

int PR_Read(PR_STORE *db, const char *key, int size, void *buf)
{
    DM_CHECK(db == NULL, ERROR);
    if (key == nullptr || buf == nullptr || size < 0)
        return 0;
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = const_cast<char *>(key);
    k.size = uint32_t(std::strlen(key) + 1);
    v.data = buf;
    v.ulen = uint32_t(size);
    v.flags = DB_DBT_USERMEM;
    std::lock_guard<std::mutex> g(persist_mutex);
    if (!is_open(db))
        return 0;
    int ret = db->get(db, nullptr, &k, &v, 0);
    return ret == 0 ? int(v.size) : 0;
}

int PR_Write(PR_STORE *db, const char *key, const void *data, int len)
{
    DM_CHECK(db == NULL, ERROR);
    if (key == nullptr || (data == nullptr && len > 0) || len < 0)
        return ERROR;
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = const_cast<char *>(key);
    k.size = uint32_t(std::strlen(key) + 1);
    v.data = const_cast<void *>(data);
    v.size = uint32_t(len);
    int err;
    {
        std::lock_guard<std::mutex> g(persist_mutex);
        err = is_open(db) ? before_change(db) : -1;
        if (err == 0)
            err = db->put(db, nullptr, &k, &v, 0);
    }
    DM_CHECK(err != 0, ERROR);
    return OK;
}

int PR_Sync(PR_STORE *db)
{
    DM_CHECK(db == NULL, ERROR);
    int err;
    {
        std::lock_guard<std::mutex> g(persist_mutex);
        err = is_open(db) ? db->sync(db, 0) : -1;
        if (err == 0)
            after_sync(db);
    }
    DM_CHECK(err != 0, ERROR);
    return OK;
}

int PR_FileExist(const char *file)
{
    struct stat st;
    return file != nullptr && stat(unit_path(file).c_str(), &st) == 0 ? OK : ERROR;
}

int PR_Verify(const char *file)
{
    DM_CHECK(file == NULL, ERROR);
    std::lock_guard<std::mutex> g(persist_mutex);
    return verify_locked(unit_path(file));
}

int PR_SetAside(const char *file)
{
    DM_CHECK(file == NULL, ERROR);
    std::string path = unit_path(file), aside = path + DAMAGED_SUFFIX;
    int err;
    {
        std::lock_guard<std::mutex> g(persist_mutex);
        err = rename(path.c_str(), aside.c_str()) == 0 ? 0 : errno;
    }
    if (err != 0) {
        log_err("store %s damaged and not moved aside: %s", file, strerror(err));
        return ERROR;
    }
    log_err("store %s damaged, kept as %s%s, a new one started", file, file, DAMAGED_SUFFIX);
    sPR_TellDamaged(file);
    return OK;
}

int PR_CheckStore(const char *file, const char *key)
{
    DM_CHECK(file == NULL, ERROR);
    if (PR_FileExist(file) != OK)
        return 0;
    int sound;
    {
        std::lock_guard<std::mutex> g(persist_mutex);
        std::string path = unit_path(file);
        recover_backup(path);
        sound = verify_locked(path, key);
    }
    if (sound == 0)
        return 0;
    return PR_SetAside(file) == OK ? 1 : ERROR;
}

int PR_Restore(const char *file)
{
    DM_CHECK(PR_FileExist(file) == ERROR, ERROR);
    std::lock_guard<std::mutex> g(persist_mutex);
    std::string path = unit_path(file);
    // A private folder beside the store: the rename stays on one file system and no other
    // process can put its own file in the loader's way.
    std::string tmpl = dir_of(path) + "/.restore.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        log_err("PR_Restore: no temporary folder beside %s: %s", path.c_str(), strerror(errno));
        return ERROR;
    }
    std::string tmp = tmpl + "/store.db";
    int err = salvage_copy(path, tmp);
    if (err == 0) {
        chmod(tmp.c_str(), STORE_MODE);
        err = rename(tmp.c_str(), path.c_str());
    }
    unlink(tmp.c_str());
    rmdir(tmpl.c_str());
    if (err != 0) {
        log_err("PR_Restore: salvage of %s failed", path.c_str());
        return ERROR;
    }
    return OK;
}

PR_STORE *PR_GetConfigDB() { return global_db; }

int sPR_OpenConfigDB()
{
    if (global_db != nullptr)
        return OK;
    // A store damaged by a sudden stop is salvaged before it is used, so that every value
    // read afterwards is one that was written.
    {
        std::lock_guard<std::mutex> g(persist_mutex);
        recover_backup(unit_path(CONFIG_DB_FILE));
    }
    if (PR_FileExist(CONFIG_DB_FILE) == OK && PR_Verify(CONFIG_DB_FILE) != OK) {
        log_err("configuration store %s damaged, salvaging", CONFIG_DB_FILE);
        // The damaged file is kept for a person to look at, whatever the salvage saves.
        {
            std::lock_guard<std::mutex> g(persist_mutex);
            std::string path = unit_path(CONFIG_DB_FILE);
            copy_file(path, path + DAMAGED_SUFFIX);
        }
        // Opening it as it is could loop or read garbage: what cannot be salvaged starts
        // from the defaults.
        if (PR_Restore(CONFIG_DB_FILE) == OK)
            sPR_TellDamaged(CONFIG_DB_FILE);
        else
            PR_SetAside(CONFIG_DB_FILE);
    }
    unit_mkdirs(dir_of(unit_path(CONFIG_DB_FILE)));
    global_db = PR_Open(CONFIG_DB_FILE, "w");
    // A store the library still refuses after the checks (a writer killed while it made the
    // file) is set aside like a damaged one: the unit starts from the defaults.
    if (global_db == nullptr && PR_FileExist(CONFIG_DB_FILE) == OK && PR_SetAside(CONFIG_DB_FILE) == OK)
        global_db = PR_Open(CONFIG_DB_FILE, "w");
    // An orderly exit leaves the store synced and closed.
    static bool at_exit = false;
    if (!at_exit) {
        atexit([] { sPR_CloseConfigDB(); });
        at_exit = true;
    }
    DM_CHECK(global_db == NULL, ERROR);
    return OK;
}

int sPR_CloseConfigDB()
{
    PR_STORE *db = global_db.exchange(nullptr);
    if (db != nullptr) {
        PR_Sync(db);
        PR_Close(db);
    }
    return OK;
}

void sPR_SyncForExit()
{
    persist_mutex.lock();
    for (PR_STORE *db : open_stores)
        if (db->sync(db, 0) == 0)
            after_sync(db);
}

int sPR_ReplaceDB(const char *file_path)
{
    const char *file = file_path;
    DM_CHECK(global_db == NULL, ERROR);
    DM_CHECK(file_path == NULL, ERROR);
    // The old store stays in place until the new file is known to be a sound store and has
    // been moved over it in one step: a failure keeps the configuration.
    if (PR_Verify(file) != OK) {
        log_err("replacement store %s is not a valid store", file);
        return ERROR;
    }
    std::string src = unit_path(file), dst = unit_path(CONFIG_DB_FILE);
    PR_Sync(global_db);
    PR_Close(global_db);
    global_db = nullptr;
    chmod(src.c_str(), STORE_MODE);
    int err = rename(src.c_str(), dst.c_str());
    if (err != 0)
        log_err("replacement store %s not moved into place: %s", file, strerror(errno));
    global_db = PR_Open(CONFIG_DB_FILE, "w");
    DM_CHECK(global_db == NULL, ERROR);
    DM_CHECK(err != 0, ERROR);
    return OK;
}

int DM_RemoveDB()
{
    PR_STORE *db = global_db;
    DM_CHECK(db == NULL, ERROR);
    int err;
    {
        std::lock_guard<std::mutex> g(persist_mutex);
        uint32_t count = 0;
        err = is_open(db) ? before_change(db) : -1;
        if (err == 0)
            err = db->truncate(db, nullptr, &count, 0);
        if (err == 0)
            err = db->sync(db, 0);
        if (err == 0)
            after_sync(db);
    }
    DM_CHECK(err != 0, ERROR);
    return OK;
}

const char *DM_GetListKey() { return list_key.c_str(); }

int DM_SetListKey(const char *key)
{
    list_key = key ? key : "";
    return 0;
}

// ---------------------------------------------------------------------------------------
// The configuration service

namespace {

// Read by the retry timer's and the engines' threads.
std::atomic<int> persist_id{ERROR};
bool service_type_made = false;

// Values waiting for the service, in the order they were set. A setter only appends here;
// the service takes the whole list at once, so the setter's thread pays for one short
// mutex and no message of its own. One message (NOTIFY_WRITES) is queued to the service
// when the list stops being empty, so a flush queued after a set still finds it written.
constexpr int NOTIFY_WRITES = 1;
struct PendingWrite {
    ENTITY_ID sender;
    const PARAM_BASE *param;
    int index;
    std::string data;  // short values stay inside the string
};
std::mutex pending_mutex;  // leaf lock
std::vector<PendingWrite> &pending = *new std::vector<PendingWrite>();  // outlives exit, as list_key
uint32_t pending_count = 0;  // the list's length, also read without the mutex for the limit
bool pending_told = false;   // a NOTIFY_WRITES is on its way for what is in the list
// The list the service took and is writing, and how many of it are written. Changed by the
// service's thread only under the global lock, so that a read of a stored value (which holds
// it) sees each value either here or in the store. Never destroyed, as the lists above.
std::vector<PendingWrite> &in_flight = *new std::vector<PendingWrite>();
size_t in_flight_done = 0;

const char *const WRITE_ALARM = "store-write-failure";
const char *const DAMAGED_EVENT = "store-damaged";
// Engine milliseconds between two tries of values the store did not take.
constexpr uint32_t RETRY_MS = 10000;
// Messages to the service besides the engine's own types.
constexpr int NOTIFY_DAMAGED = 16;

enum class Written { Yes, Gone, Failed };

// Writes one value under the global lock.
Written write_value(PR_STORE *db, const PendingWrite &w)
{
    DM_LOCK_SCOPE();
    DM_PARAM *param = sDM_FindParam(w.sender, w.param->name);
    if (param == nullptr || param->param_base != w.param)
        return Written::Gone;
    DM_CHECK(param->param_base->write == NULL, Written::Gone);
    if (param->param_base->write(db, param, w.index, int(w.data.size()), w.data.data()) == ERROR)
        return Written::Failed;
    return Written::Yes;
}

// A value is kept until a sync has put it in the file: the values written since the last
// sync (written again when that sync fails) and those whose write failed. A later value of
// the same index replaces a kept one, so a long failure holds one value per index. Only the
// service's thread uses them.
using WriteKey = std::tuple<ENTITY_ID, const PARAM_BASE *, int>;
std::map<WriteKey, PendingWrite> &unsynced = *new std::map<WriteKey, PendingWrite>();
std::map<WriteKey, PendingWrite> &failed = *new std::map<WriteKey, PendingWrite>();
bool write_alarm_on = false;
DM_Timer retry_timer;

WriteKey key_of(const PendingWrite &w) { return {w.sender, w.param, w.index}; }

void retry_expired(DM_Timer *, void *)
{
    int id = persist_id;
    if (id != ERROR)
        DM_SendNotification(ENTITY_ID(id), ENTITY_ID(id), NOTIFY_WRITES, 0, nullptr);
}

void set_write_alarm(ENTITY_ID service, bool on)
{
    if (on == write_alarm_on)
        return;
    write_alarm_on = on;
    if (on)
        log_err("configuration store %s: writes fail, the values are kept and retried", CONFIG_DB_FILE);
    else
        log_notice("configuration store %s: writes succeed again", CONFIG_DB_FILE);
    DM_AlarmSetByName(service, WRITE_ALARM, 1, on ? ALARM_RAISE : ALARM_CLEAR, CONFIG_DB_FILE);
}

// Syncs when nothing else waits (or when asked); a failure keeps every unsynced value for
// the next try.
void sync_kept(ENTITY_ID service, PR_STORE *db, bool force)
{
    if (failed.empty() && !force && DM_NotifyCount(service) > 0)
        return;
    if (failed.empty() && PR_Sync(db) == OK) {
        unsynced.clear();
        set_write_alarm(service, false);
        return;
    }
    for (auto &[key, w] : unsynced)
        failed.insert_or_assign(key, std::move(w));
    unsynced.clear();
    set_write_alarm(service, true);
    timer_start(&retry_timer, RETRY_MS);
}

// Writes what setters queued (and extra, a list's set) after the values kept from before.
void write_pending(ENTITY_ID service, bool force_sync, PendingWrite *extra = nullptr)
{
    {
        // The list is taken under the global lock too: see in_flight. It keeps its capacity
        // between batches, so neither list allocates once it has grown.
        DM_LOCK_SCOPE();
        std::lock_guard<std::mutex> g(pending_mutex);
        in_flight.clear();
        in_flight_done = 0;
        in_flight.swap(pending);
        pending_told = false;
        __atomic_store_n(&pending_count, 0u, __ATOMIC_RELAXED);
    }
    PR_STORE *db = global_db;
    if (db == nullptr) {
        DM_CHECK_LINE("db == NULL");
        return;
    }
    uint32_t count = 0;
    DM_IntGetByName(service, "cfg-counter", 1, &count, DO_MEM);
    uint32_t written = 0;
    // Values that failed before go first: anything newer of the same index follows them.
    std::map<WriteKey, PendingWrite> retry;
    retry.swap(failed);
    auto keep = [&](Written r, PendingWrite &&w) {
        switch (r) {
        case Written::Yes:
            written++;
            unsynced.insert_or_assign(key_of(w), std::move(w));
            break;
        case Written::Failed:
            failed.insert_or_assign(key_of(w), std::move(w));
            break;
        case Written::Gone:
            break;
        }
    };
    for (auto &[key, w] : retry)
        keep(write_value(db, w), std::move(w));
    for (size_t i = 0; i < in_flight.size(); i++) {
        Written r;
        {
            DM_LOCK_SCOPE();
            r = write_value(db, in_flight[i]);
            in_flight_done = i + 1;
        }
        keep(r, std::move(in_flight[i]));
    }
    {
        DM_LOCK_SCOPE();
        in_flight.clear();
        in_flight_done = 0;
    }
    if (extra != nullptr)
        keep(write_value(db, *extra), std::move(*extra));
    if (written > 0) {
        count += written;
        uint8_t bytes[4];
        be_put32(bytes, count);
        PR_Write(db, "cfg-counter", bytes, 4);
        DM_IntSetByName(service, "cfg-counter", 1, count, DO_DEF);
    }
    sync_kept(service, db, force_sync);
}

// Stores found damaged before the service existed, told once it does.
std::mutex damaged_mutex;  // leaf lock
std::vector<std::string> &damaged = *new std::vector<std::string>();

void send_damaged()
{
    int id = persist_id;
    if (id != ERROR)
        DM_SendNotification(ENTITY_ID(id), ENTITY_ID(id), NOTIFY_DAMAGED, 0, nullptr);
}

void raise_damaged(ENTITY_ID service)
{
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> g(damaged_mutex);
        files.swap(damaged);
    }
    for (const std::string &file : files) {
        std::string aside = file + DAMAGED_SUFFIX;
        DM_EventSetByName(service, DAMAGED_EVENT, 1, file.c_str(), aside.c_str());
    }
}

int PR_Notify(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index, uint32_t cookie,
              int type, void *data)
{
    (void)cookie;
    switch (type) {
    case NOTIFY_WRITES:
        write_pending(dst, false);
        return OK;
    case NOTIFY_DAMAGED:
        raise_damaged(dst);
        return OK;
    case NOTIFY_SET: {  // a list parameter: its dirty records
        DM_CHECK(global_db.load() == NULL, ERROR);
        auto *set = static_cast<DM_NotifySet *>(data);
        PendingWrite w{sender, nullptr, index,
                       std::string(static_cast<const char *>(set->data), set->data != nullptr ? set->len : 0)};
        {
            DM_LOCK_SCOPE();
            DM_PARAM *param = sDM_FindParam(sender, param_name);
            if (param == nullptr)
                return OK;
            w.param = param->param_base;
        }
        write_pending(dst, false, &w);
        return OK;
    }
    case NOTIFY_SYNC:
        // Also what a flush (a shutdown) waits for: values still kept get one more try.
        write_pending(dst, true);
        return OK;
    case NOTIFY_CFG_REPLACE:
        sPR_ReplaceDB(static_cast<const char *>(data));
        return OK;
    default:
        log_err("persist notify got unknown message type %d", type);
        return ERROR;
    }
}

int sDM_SetDefaultValue(uint32_t id, int argc, char **argv)
{
    DM_CHECK(argc < 3, ERROR);
    DM_CHECK((argv[1] == NULL || argv[2] == NULL), ERROR);
    char path[MAX_PATH_LEN + 1];
    int err = ERROR;
    if (argv[1][0] == '/') {
        if (strlen(argv[1]) < sizeof path) {
            snprintf(path, sizeof path, "%s", argv[1]);
            err = OK;
        }
    } else {
        char inst[MAX_PATH_LEN + 1];
        if (DM_GetEntityPath(id, inst) == OK &&
            snprintf(path, sizeof path, "/%s/%s", inst, argv[1]) < int(sizeof path))
            err = OK;
    }
    DM_CHECK(err == ERROR, ERROR);
    char stored[256];
    if (DM_GetParam(path, 255, stored, DO_FILE) == OK)
        return OK;
    err = DM_SetParam(path, 0, argv[2], DO_HOOK | DO_MEM | DO_NOTIFY | DO_TEST | DO_DEFAULT);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// Loads the stored values of a new instance (the instance-creation hook).
int load_hook(DM_Object *obj) { return DM_EntityLoad(obj->myself); }

}  // namespace

int PR_GetServiceId() { return persist_id; }

bool sDM_PersistQueueFull(DM_PARAM *param)
{
    (void)param;
    return persist_id != ERROR && __atomic_load_n(&pending_count, __ATOMIC_RELAXED) >= MAX_NOTIFY_QUEUE_SIZE;
}

namespace {
std::atomic<bool> refusal_logged{false};  // the full queue's refusals since it was last below half
}

bool sDM_PersistRefusesSet(DM_PARAM *param)
{
    const PARAM_BASE *base = param->param_base;
    if ((base->flags & (PARAM_PERSISTANCE | PARAM_SYS_CONFIG)) == 0)
        return false;
    if (!sDM_PersistQueueFull(param)) {
        // A queue that has drained to half its limit may be said full again.
        if (refusal_logged.load(std::memory_order_relaxed) &&
            __atomic_load_n(&pending_count, __ATOMIC_RELAXED) < MAX_NOTIFY_QUEUE_SIZE / 2)
            refusal_logged.store(false, std::memory_order_relaxed);
        return false;
    }
    // Said when the queue fills, not for every set refused while it stays full: each line is
    // a write under the global lock, and setters that retry would fill the log at their own
    // speed and hold every other request behind it.
    if (!refusal_logged.exchange(true, std::memory_order_relaxed))
        log_err("config notify queue full, set %s failed", base->name);
    DM_ErrnoSet(21);
    return true;
}

int sDM_PersistWrite(void *store, DM_PARAM *param, int index, const void *bytes, int len)
{
    char key[MAX_PATH_LEN + 1];
    int err = sDM_PersistKey(param, index, key, sizeof key);
    if (err == OK) {
        // The store has its own (leaf) mutex: setters need not wait for the file.
        int count = sDM_Flush();
        err = PR_Write(static_cast<PR_STORE *>(store), key, bytes, len);
        sDM_Relock(count);
    }
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

void sDM_PersistSend(DM_PARAM *param, int index, const void *data, int len)
{
    if (persist_id == ERROR || param->obj == nullptr)
        return;
    bool tell;
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        pending.push_back({param->obj->myself, param->param_base, index,
                           std::string(static_cast<const char *>(data), size_t(len > 0 ? len : 0))});
        __atomic_store_n(&pending_count, uint32_t(pending.size()), __ATOMIC_RELAXED);
        tell = !pending_told;
        pending_told = true;
    }
    if (!tell)
        return;
    // The global lock the setter holds keeps this message ahead of any flush queued after
    // the set. When it cannot be queued, the next setter tries again.
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(nullptr, 0, NOTIFY_WRITES, 0);
    if (msg == nullptr || sDM_SendNotify(ENTITY_ID(persist_id), msg) != OK) {
        if (msg != nullptr)
            sDM_FreeNotifyMsg(msg);
        std::lock_guard<std::mutex> g(pending_mutex);
        pending_told = false;
        log_err("persistent value of %s[%d] not queued", param->param_base->name, index);
    }
}

bool sDM_PersistQueued(const DM_PARAM *param, int index, std::string *data)
{
    if (param->obj == nullptr)
        return false;
    ENTITY_ID id = param->obj->myself;
    auto same = [&](const PendingWrite &w) { return w.sender == id && w.param == param->param_base && w.index == index; };
    {
        std::lock_guard<std::mutex> g(pending_mutex);
        for (auto w = pending.rbegin(); w != pending.rend(); ++w)
            if (same(*w)) {
                *data = w->data;
                return true;
            }
    }
    for (size_t i = in_flight.size(); i > in_flight_done; i--)
        if (same(in_flight[i - 1])) {
            *data = in_flight[i - 1].data;
            return true;
        }
    return false;
}

int sDM_InitPersist()
{
    int err = sPR_OpenConfigDB();
    if (err != OK) {
        DM_CHECK_LINE("global_db == NULL");
        return ERROR;
    }
    static bool hooked = false;
    if (!hooked) {
        sDM_AddInstanceHook(DM_HOOK_LOAD, load_hook);
        hooked = true;
    }
    if (service_type_made)
        return OK;
    static const MK_PARAM params[] = {
        MK_Int("cfg-counter", "configuration count", PARAM_CONFIG_IGNORE, INTERNAL_LVL, nullptr),
    };
    static const DM_ALARM_DESC write_alarm{"store %1 cannot be written, values kept and retried", nullptr,
                                           ALARM_SEVERITY_MAJOR, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                           0, 0, ALARM_FLAG_NO_LED, nullptr};
    static const DM_ALARM_DESC damaged_event{"store %1 damaged, kept as %2, a new one started", nullptr,
                                             ALARM_SEVERITY_MAJOR, nullptr, 0, 0, 0, 0, nullptr, nullptr,
                                             nullptr, 0, 0, 0, nullptr};
    static const MK_ALARM alarms[] = {MK_Alarm(WRITE_ALARM, &write_alarm), MK_Event(DAMAGED_EVENT, &damaged_event)};
    static const MK_COMMAND commands[] = {{"set-default-val", " set default value", 5, 1, sDM_SetDefaultValue, nullptr}};
    err = MK_CreateType({"cfg-service", "configuration entity", nullptr, nullptr, nullptr, PR_Notify}, {});
    if (err == OK)
        err = DM_BindNotify("cfg-service", 0);
    if (err == OK)
        err = MK_CreateRows("cfg-service", {{params, alarms, commands}});
    DM_CHECK(err == ERROR, ERROR);
    service_type_made = true;
    return OK;
}

int DM_PersistInstall(ENTITY_ID parent)
{
    DM_LOCK_SCOPE();
    persist_id = service_type_made ? DM_CreateInstance("cfg-service", parent, 0) : ERROR;
    DM_CHECK(persist_id == ERROR, ERROR);
    int err = DM_EntityInit(ENTITY_ID(persist_id));
    DM_CHECK(err == ERROR, ERROR);
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    if (global_db != nullptr && PR_Read(global_db, "cfg-counter", 4, bytes) == 4)
        count = be_get32(bytes);
    int old = DM_SetPrivilege(4);
    DM_IntSetByName(ENTITY_ID(persist_id), "cfg-counter", 1, count, DO_DEF);
    DM_SetPrivilege(old);
    static bool timer_made = false;
    if (!timer_made) {
        retry_timer.callback = retry_expired;
        retry_timer.arg = nullptr;
        timer_init(&retry_timer);
        timer_made = true;
    }
    bool tell;
    {
        std::lock_guard<std::mutex> g(damaged_mutex);
        tell = !damaged.empty();
    }
    if (tell)
        send_damaged();
    return OK;
}

void sPR_TellDamaged(const char *file)
{
    {
        std::lock_guard<std::mutex> g(damaged_mutex);
        damaged.push_back(file);
    }
    send_damaged();
}

int PR_Flush()
{
    int source = DM_GetSource();
    DM_CHECK(source == NOTIFY_THREAD, ERROR);
    if (persist_id == ERROR)
        return global_db != nullptr ? PR_Sync(global_db) : ERROR;
    // The service's Notify takes the global lock: wait with none held.
    int count = sDM_Flush();
    int err = DM_NotifySync(ENTITY_ID(persist_id));
    sDM_Relock(count);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int PR_RequestFlush()
{
    DM_CHECK(persist_id == ERROR, ERROR);
    return DM_SendNotification(ENTITY_ID(persist_id), ENTITY_ID(persist_id), NOTIFY_SYNC, 0, nullptr);
}

int PR_ReplaceDB(const char *file_name)
{
    DM_CHECK(file_name == NULL, ERROR);
    int err = persist_id == ERROR ? ERROR
                                  : DM_SendNotification(ENTITY_ID(persist_id), ENTITY_ID(persist_id),
                                                        NOTIFY_CFG_REPLACE, int(strlen(file_name) + 1), file_name);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

int DM_EntityLoad(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, ERROR);
    PR_STORE *db = global_db;
    DM_CHECK(db == NULL, ERROR);
    uint64_t pos = 0;
    while (auto *e = obj->params->next(pos)) {
        DM_PARAM *param = e->value;
        PARAM_BASE *base = param->param_base;
        if (base->type != PARAM_INTEGER && base->type != PARAM_BUFFER && base->type != PARAM_LIST)
            continue;
        if ((base->flags & PARAM_PERSISTANCE) == 0)
            continue;
        if (base->read == nullptr) {
            log_err("no read callback for %s", base->name);
            DM_CHECK_LINE("err == ERROR");
            return ERROR;
        }
        // A list is one stored chain, read also when the new list has no records yet.
        int count = base->type == PARAM_LIST ? 1 : param->instances;
        for (int i = 0; i < count; i++)
            base->read(db, param, base->first_index + i);
    }
    return OK;
}

int DM_EntityLoadBranch(ENTITY_ID id)
{
    DM_LOCK_SCOPE();
    int err = DM_EntityLoad(id);
    if (err != OK)
        return err;
    ENTITY_ID child = 0;
    uint32_t session = 0;
    for (int more = DM_GetEntityFirstChild(id, &child, &session); more == 1;
         more = DM_GetEntityNextChild(session, &child)) {
        if (DM_EntityLoadBranch(child) != OK) {
            DM_CHECK_LINE("err == ERROR");
            DM_ClearSession(session);
            return ERROR;
        }
    }
    return OK;
}

namespace {

// The longest value text the report writes whole; a longer one is written cut, with a mark.
constexpr size_t REPORT_VALUE_MAX = 64 * 1024;

// The value of one index as text, whole: read again into a larger buffer while it fills the
// one given (a viewer cuts what does not fit) or is refused as too long for it. Empty when it
// cannot be read (an interval not there yet, a read refused): the report says what is there.
std::string report_value(ENTITY_ID id, const char *name, int index, const char *path)
{
    std::vector<char> value(256);
    for (;;) {
        std::fill(value.begin(), value.end(), '\0');
        DM_ErrnoSet(DM_ERR_NONE);
        int err = DM_GetParamByName(id, name, index, int(value.size()), value.data(), 0);
        int code = DM_ErrnoGet();
        bool too_long = err == ERROR && code == DM_ERR_TOO_LONG;
        if (err == ERROR && !too_long) {
            if (code != DM_ERR_INDEX)
                log_debug("report: %s not read (error %d)", path, code);
            return "";
        }
        size_t len = too_long ? value.size() : strnlen(value.data(), value.size());
        if (len + 1 < value.size())
            return std::string(value.data(), len);
        if (value.size() >= REPORT_VALUE_MAX) {
            log_debug("report: the value of %s is longer than %zu characters: cut", path, value.size() - 1);
            return std::string(value.data(), strnlen(value.data(), value.size() - 1)) + "...";
        }
        value.resize(value.size() * 4);
    }
}

int report_handle(ENTITY_ID id, const char *name, int count, void *arg)
{
    FILE *fh = static_cast<FILE *>(arg);
    int first = DM_GetParamInstanceBase(id, name);
    for (int i = first; i < first + count; i++) {
        char path[MAX_PATH_LEN + 1];
        int err = DM_GetParamPath(id, name, i, path);
        DM_CHECK(err == ERROR, ERROR);
        err = fprintf(fh, "%s = %s\n", path, report_value(id, name, i, path).c_str());
        DM_CHECK(err < 0, ERROR);
    }
    return OK;
}

}  // namespace

int DM_CreateReport(const char *file)
{
    std::string path = unit_path(file ? file : "");
    FILE *fh = file ? fopen(path.c_str(), "w") : nullptr;
    DM_CHECK(fh == NULL, ERROR);
    DM_DoAllBranch(DM_ROOT_ID, PARAM_PERSISTANCE, PARAM_PERSISTANCE, fh, report_handle);
    DM_DoAllBranch(DM_ROOT_ID, PARAM_SYS_CONFIG, PARAM_SYS_CONFIG, fh, report_handle);
    fclose(fh);
    return OK;
}
