// Persistence of parameter values in Berkeley DB hash stores.
#include "engine/persist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <db.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/vrex.h"
#include "util/unit_root.h"

namespace {

// Serialises every store operation of the process, across all stores.
std::mutex persist_mutex;
PR_STORE *global_db = nullptr;
std::string list_key = "";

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
    auto *st = static_cast<StoreState *>(db->app_private);
    int err = db->close(db, 0);
    if (st != nullptr) {
        if (err == 0 && st->dirty)
            unlink(backup_of(st->path).c_str());
        delete st;
    }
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
    if ((flags & DB_RDONLY) == 0)
        recover_backup(path);
    ret = db->open(db, nullptr, path.c_str(), nullptr, DB_HASH, flags, STORE_MODE);
    if (ret != 0) {
        log_err("PR_Open fail on open %d,%s", ret, db_strerror(ret));
        db->close(db, 0);
        return nullptr;
    }
    if ((flags & DB_RDONLY) == 0)
        db->app_private = new StoreState{path, false};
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

int verify_locked(const std::string &path)
{
    PR_STORE *db = nullptr;
    if (db_create(&db, nullptr, 0) != 0)
        return -1;
    db->set_errfile(db, nullptr);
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
        err = before_change(db);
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
        err = db->sync(db, 0);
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
    std::lock_guard<std::mutex> g(persist_mutex);
    return verify_locked(unit_path(file));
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
        if (PR_Restore(CONFIG_DB_FILE) != OK) {
            // Opening it as it is could loop or read garbage: keep it aside for a person to
            // look at and start from the defaults.
            std::string path = unit_path(CONFIG_DB_FILE);
            rename(path.c_str(), (path + ".damaged").c_str());
            log_err("configuration store %s could not be salvaged, moved to %s.damaged",
                    CONFIG_DB_FILE, CONFIG_DB_FILE);
        }
    }
    unit_mkdirs(dir_of(unit_path(CONFIG_DB_FILE)));
    global_db = PR_Open(CONFIG_DB_FILE, "w");
    DM_CHECK(global_db == NULL, ERROR);
    return OK;
}

int sPR_CloseConfigDB()
{
    if (global_db != nullptr) {
        PR_Sync(global_db);
        PR_Close(global_db);
        global_db = nullptr;
    }
    return OK;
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
        err = before_change(db);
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
