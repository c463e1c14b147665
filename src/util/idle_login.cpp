// The PAM module builds this file into itself and names its own source in check lines.
#ifndef DM_LOG_FILE
#define DM_LOG_FILE "privilege"
#endif
#include "util/idle_login.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

namespace {

// 1500 records of 12 bytes make 18000 bytes, indexed by uid with no header before them;
// init_idle_login_db reads and writes them as one block.
constexpr size_t kImageSize = size_t(IDLE_LOGIN_MAX_UID) * IDLE_LOGIN_REC_SIZE;

// Each field goes to a fixed offset (0, 2, 4 and 8), so the stored form does not depend on how the
// struct lies in memory. rec_get has to mirror any change made here.
void rec_put(uint8_t *p, const IDLE_LOGIN_REC &r)
{
    be_put16(p, r.logins);
    be_put16(p + 2, r.reserved);
    be_put32(p + 4, r.login_time);
    be_put32(p + 8, r.logout_time);
}

void rec_get(const uint8_t *p, IDLE_LOGIN_REC *r)
{
    r->logins = be_get16(p);
    r->reserved = be_get16(p + 2);
    r->login_time = be_get32(p + 4);
    r->logout_time = be_get32(p + 8);
}

// Unsigned 32-bit seconds, as the record stores them; the value wraps in 2106.
uint32_t now32() { return uint32_t(time(nullptr)); }

// Closes fd after a failed step; the step's own line is already written.
int fail_close(int fd)
{
    close(fd);
    return -1;
}

}  // namespace

// Passes no creation mode, so the flags must not hold O_CREAT: the file has to exist already, and
// init_idle_login_db makes it. *fd is set only on success.
int open_idle_login_db(int *fd, int flags)
{
    std::string path = unit_path(IDLE_LOGIN_DB);
    int f = open(path.c_str(), flags | O_CLOEXEC);
    if (f < 0) {
        log_err("open_idle_login_db: failed to open the file %s, errno=%s", path.c_str(), strerror(errno));
        return -1;
    }
    *fd = f;
    return 0;
}

// Four attempts with three pauses between them, so a busy file costs the caller a few milliseconds
// and then an error, not an open-ended wait. An flock belongs to the open file description, so a
// second descriptor opened in the same process is shut out just as another process is.
int lock_idle_login_db(int fd)
{
    for (int retry = 0;; ++retry) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (retry >= 3)
            break;
        usleep(1000);
        log_err("<<< INTERNAL_DEBUG:flock = %d\n", retry + 1);
    }
    log_err("lock_idle_login_db: failed to lock file %s, errno=%s", unit_path(IDLE_LOGIN_DB).c_str(),
            strerror(errno));
    return -1;
}

int unlock_idle_login_db(int fd)
{
    if (flock(fd, LOCK_UN) != 0) {
        log_err("unlock_idle_login_db: failed to unlock file %s, errno=%s", unit_path(IDLE_LOGIN_DB).c_str(),
                strerror(errno));
        return -1;
    }
    return 0;
}

int close_idle_login_db(int fd)
{
    if (close(fd) != 0) {
        log_err("close_idle_login_db: failed to close file %s, errno=%s", unit_path(IDLE_LOGIN_DB).c_str(),
                strerror(errno));
        return -1;
    }
    return 0;
}

namespace {

int close_checked(int fd)
{
    if (close_idle_login_db(fd) != 0) {
        DM_CHECK_LINE("close_idle_login_db(fd)!=OK");
        return -1;
    }
    return 0;
}

}  // namespace

// Works on the caller's descriptor and moves its file offset; the caller is expected to hold the
// lock. *rec is filled only once a whole record has been read.
int read_idle_login_record(uint32_t uid, int fd, IDLE_LOGIN_REC *rec)
{
    if (uid >= IDLE_LOGIN_MAX_UID) {
        log_err("read_idle_login_record: uid=%d is ilegal", int(uid));
        return -1;
    }
    // Uid 7 begins at byte 84, and 1499, the highest uid accepted, at byte 17988.
    off_t off = off_t(uid) * IDLE_LOGIN_REC_SIZE;
    if (lseek(fd, off, SEEK_SET) < off) {
        log_err("read_idle_login_record: seek failed for offset=%d, errno=%s", int(off), strerror(errno));
        return -1;
    }
    uint8_t buf[IDLE_LOGIN_REC_SIZE];
    // A short read counts as a failure, so a file that ends before this record gives -1 and not a
    // half-filled one.
    if (read(fd, buf, sizeof buf) != ssize_t(sizeof buf)) {
        log_err("read_idle_login_record: read failed for uid=%d, errno=%s", int(uid), strerror(errno));
        return -1;
    }
    rec_get(buf, rec);
    return 0;
}

int write_idle_login_record(uint32_t uid, int fd, const IDLE_LOGIN_REC *rec)
{
    if (uid >= IDLE_LOGIN_MAX_UID) {
        log_err("read_idle_login_record: uid=%d is ilegal\n", int(uid));
        return -1;
    }
    off_t off = off_t(uid) * IDLE_LOGIN_REC_SIZE;
    uint8_t buf[IDLE_LOGIN_REC_SIZE];
    rec_put(buf, *rec);
    // Seek and write are two calls on one file offset, so nothing else may use this descriptor
    // between them.
    if (lseek(fd, off, SEEK_SET) != off || write(fd, buf, sizeof buf) != ssize_t(sizeof buf)) {
        log_err("write_idle_login_db: write failed for uid=%d, errno=%s\n", int(uid), strerror(errno));
        return -1;
    }
    return 0;
}

// Creates the file when it is missing and fills an empty one with fresh records, whatever start
// says. With start set, a filled file has its open logins closed; without it, a filled file is
// left as it is.
int init_idle_login_db(int start)
{
    std::string path = unit_path(IDLE_LOGIN_DB);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_err("init_idle_login_db: failed to open the file %s, errno=%s,uid=%d", path.c_str(), strerror(errno),
                int(getuid()));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_err("init_idle_login_db: failed to stat the file %s, errno=%s", path.c_str(), strerror(errno));
        return fail_close(fd);
    }
    if (st.st_size != 0 && !start)
        return close_checked(fd);
    if (lock_idle_login_db(fd) != 0) {
        DM_CHECK_LINE("lock_idle_login_db(fd)!=OK");
        return fail_close(fd);
    }
    // The lock is held from here until the image is written back, so a login counted by another
    // process cannot fall between the read and the write and be overwritten.
    std::vector<uint8_t> image(kImageSize);
    uint32_t now = now32();
    // Both branches share the write below; the text tells which of them failed. Each must take
    // exactly one string argument.
    const char *wmsg = "init_idle_login_db: failed to write idleLoginBuff, errno=%s";
    if (st.st_size == 0) {
        IDLE_LOGIN_REC fresh{0, 0, now, now};
        for (size_t i = 0; i < IDLE_LOGIN_MAX_UID; ++i)
            rec_put(&image[i * IDLE_LOGIN_REC_SIZE], fresh);
    } else {
        wmsg = "init_idle_login_db: failed to write idleLoginBuff(qomu_init), errno=%s";
        if (pread(fd, image.data(), kImageSize, 0) != ssize_t(kImageSize)) {
            log_err("init_idle_login_db: failed to read idleLoginBuff(qomu_init), errno=%s", strerror(errno));
            unlock_idle_login_db(fd);
            return fail_close(fd);
        }
        for (size_t i = 0; i < IDLE_LOGIN_MAX_UID; ++i) {
            IDLE_LOGIN_REC r;
            rec_get(&image[i * IDLE_LOGIN_REC_SIZE], &r);
            // Logins still counted here are ended as of now: {2, 0, 100, 50} becomes {0, 0, 100,
            // now}. Records with none open keep their old logout time.
            if (r.logins != 0) {
                r.logins = 0;
                r.logout_time = now;
                rec_put(&image[i * IDLE_LOGIN_REC_SIZE], r);
            }
        }
    }
    if (pwrite(fd, image.data(), kImageSize, 0) != ssize_t(kImageSize)) {
        log_err(wmsg, strerror(errno));
        unlock_idle_login_db(fd);
        return fail_close(fd);
    }
    if (unlock_idle_login_db(fd) != 0) {
        DM_CHECK_LINE("unlock_idle_login_db(fd)!=OK");
        return fail_close(fd);
    }
    return close_checked(fd);
}

namespace {

// Opens a descriptor of its own, locks it, runs op on it and unlocks; op writes its own
// check line when it fails.
template <typename Op>
int locked_op(int flags, const char *open_text, Op op)
{
    // A fresh descriptor for each call is what lets the lock keep out other threads of this
    // process as well as other processes.
    int fd = -1;
    if (open_idle_login_db(&fd, flags) != 0) {
        DM_CHECK_LINE(open_text);
        return -1;
    }
    if (lock_idle_login_db(fd) != 0) {
        DM_CHECK_LINE("lock_idle_login_db(fd)!=OK");
        return fail_close(fd);
    }
    // op must leave the descriptor open, since it is unlocked and closed here. After a failed op
    // the unlock's result is ignored: the call fails anyway, and the close follows.
    if (op(fd) != 0) {
        unlock_idle_login_db(fd);
        return fail_close(fd);
    }
    // A failure from here on still returns -1 although op has done its work, so -1 does not prove
    // that a record was left unwritten.
    if (unlock_idle_login_db(fd) != 0) {
        DM_CHECK_LINE("unlock_idle_login_db(fd)!=OK");
        return fail_close(fd);
    }
    return close_checked(fd);
}

int read_checked(uint32_t uid, int fd, IDLE_LOGIN_REC *rec, const char *text)
{
    if (read_idle_login_record(uid, fd, rec) != 0) {
        DM_CHECK_LINE(text);
        return -1;
    }
    return 0;
}

int write_checked(uint32_t uid, int fd, const IDLE_LOGIN_REC *rec, const char *text)
{
    if (write_idle_login_record(uid, fd, rec) != 0) {
        DM_CHECK_LINE(text);
        return -1;
    }
    return 0;
}

}  // namespace

// `change` runs while the lock is held, so it must be brief and must not call a whole operation of
// this file: that one would open a second descriptor, fail all its lock attempts and return -1. If
// the read fails, `change` is not called.
int update_idle_login_db_record(uint32_t uid, void (*change)(IDLE_LOGIN_REC *rec, void *arg), void *arg)
{
    return locked_op(O_RDWR, "open_idle_login_db(&fd, O_RDWR)!=OK", [&](int fd) {
        IDLE_LOGIN_REC rec;
        if (read_checked(uid, fd, &rec, "read_idle_login_record(uid, fd, data)!=OK") != 0)
            return -1;
        change(&rec, arg);
        return write_checked(uid, fd, &rec, "write_idle_login_record(uid, fd, data)!=OK");
    });
}

// *rec can be filled even when -1 comes back, if only the unlock or the close failed.
int read_idle_login_db_record(uint32_t uid, IDLE_LOGIN_REC *rec)
{
    return locked_op(O_RDONLY, "open_idle_login_db(&fd, O_RDONLY)!=OK", [&](int fd) {
        return read_checked(uid, fd, rec, "read_idle_login_record(uid, fd, data)!=OK");
    });
}

int write_idle_login_db_record(uint32_t uid, const IDLE_LOGIN_REC *rec)
{
    return locked_op(O_WRONLY, "open_idle_login_db(&fd, O_WRONLY)!=OK", [&](int fd) {
        return write_checked(uid, fd, rec, "write_idle_login_record(uid, fd, data)!=OK");
    });
}

int init_idle_login_db_record(uint32_t uid)
{
    // Taken once, so the login and logout times of the new record are equal.
    uint32_t now = now32();
    IDLE_LOGIN_REC data{0, 0, now, now};
    return locked_op(O_WRONLY, "open_idle_login_db(&fd, O_WRONLY)!=OK", [&](int fd) {
        return write_checked(uid, fd, &data, "write_idle_login_record(uid, fd, &data)!=OK");
    });
}

// Reads the unit's own passwd file entry by entry, because getpwnam would consult the machine's
// accounts. The first entry with the name wins; *uid is untouched when none is found.
int get_uid_by_name(const char *name, uint32_t *uid)
{
    std::string path = unit_path("/etc/passwd");
    FILE *fp = fopen(path.c_str(), "re");
    if (fp) {
        struct passwd pw, *res = nullptr;
        char buf[1024];
        while (fgetpwent_r(fp, &pw, buf, sizeof buf, &res) == 0 && res) {
            if (strcmp(pw.pw_name, name) == 0) {
                *uid = pw.pw_uid;
                fclose(fp);
                return 0;
            }
        }
        fclose(fp);
    }
    // Reached both when the file cannot be opened and when no entry matches.
    DM_CHECK_LINE("TRUE");
    return -1;
}

namespace {

// Open sessions per user name from the unit's utmp file.
std::map<std::string, int> read_utmp()
{
    std::map<std::string, int> counts;
    std::string path = unit_path("/var/run/utmp");
    // utmpname and getutent work on state shared by the whole process, so two threads must not be
    // in here together.
    if (utmpname(path.c_str()) != 0)
        return counts;
    setutent();
    while (struct utmp *u = getutent()) {
        if (u->ut_type != USER_PROCESS)
            continue;
        // ut_user need not end in a NUL when the name fills it, so the length is bounded by the
        // field and by 32.
        std::string name(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user < 32 ? sizeof u->ut_user : 32));
        ++counts[name];
    }
    endutent();
    return counts;
}

}  // namespace

// Three sessions of one user set logins to 3 and the login time to now; the logout time stays.
// Accounts without a session are not visited and keep their stored count.
int utmp_sync()
{
    // Gathered before the lock is taken, so others do not wait while utmp is read.
    std::map<std::string, int> counts = read_utmp();
    return locked_op(O_RDWR, "open_idle_login_db(&fd, O_RDWR)!=OK", [&](int fd) {
        for (const auto &[name, count] : counts) {
            uint32_t uid;
            // A session name without an account is passed over, whereas a failed read or write
            // below ends the sync; records already written for earlier names stay.
            if (get_uid_by_name(name.c_str(), &uid) != 0)
                continue;
            IDLE_LOGIN_REC udata;
            if (read_checked(uid, fd, &udata, "read_idle_login_record(uid, fd, &udata)!=OK") != 0)
                return -1;
            udata.logins = uint16_t(count);
            udata.login_time = now32();
            if (write_checked(uid, fd, &udata, "write_idle_login_record(uid, fd, &udata)!=OK") != 0)
                return -1;
        }
        return 0;
    });
}
