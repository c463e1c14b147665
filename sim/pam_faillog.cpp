// The board's failed-login counter, a PAM module (pam_faillog.so) that the unit's login
// policy stacks first ("/etc/pam.d/system-auth", written by sim/pam_conf_change):
//   auth    required pam_faillog.so deny=N unlock_time=S
//   account required pam_faillog.so
// Every authentication counts one failure in the account's record of "/var/log/faillog"
// before the password is checked; an account whose password then passes (the account phase)
// gets its count cleared. With deny=N above 0 an account whose count has reached N is
// refused until S seconds have passed since its last failure (S 0: until the count is
// cleared). A record is 24 bytes at uid x 24, in the board's byte order (most significant
// first): the count (16 bits), the largest count allowed (16 bits), the terminal (12
// bytes), the time of the last failure and the lock time (32 bits each, seconds). The
// engine's fail-log scan reads the count. In a unit root (QOMD_ROOT) the file is the root's.
#include <security/pam_modules.h>
#include <security/pam_ext.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr size_t RECORD = 24;

struct Options {
    long deny = 0, unlock_time = 0;
};

Options parse(int argc, const char **argv)
{
    Options o;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "deny=", 5) == 0)
            o.deny = std::strtol(argv[i] + 5, nullptr, 10);
        else if (std::strncmp(argv[i], "unlock_time=", 12) == 0)
            o.unlock_time = std::strtol(argv[i] + 12, nullptr, 10);
    }
    return o;
}

std::string log_path()
{
    const char *root = std::getenv("QOMD_ROOT");
    return std::string(root != nullptr ? root : "") + "/var/log/faillog";
}

uint32_t get32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The account's uid, or -1 when PAM has no such user.
long user_uid(pam_handle_t *pamh, const char **name)
{
    if (pam_get_user(pamh, name, nullptr) != PAM_SUCCESS || *name == nullptr)
        return -1;
    struct passwd *pw = getpwnam(*name);
    return pw != nullptr ? long(pw->pw_uid) : -1;
}

// Reads the record of uid under an exclusive lock, lets change decide and writes it back
// when change says so; the result of change, or fallback when the file cannot be used.
template <typename Change>
int with_record(long uid, int fallback, Change change)
{
    int fd = open(log_path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fallback;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return fallback;
    }
    unsigned char rec[RECORD] = {};
    off_t at = off_t(uid) * off_t(RECORD);
    ssize_t n = pread(fd, rec, RECORD, at);
    if (n < 0)
        std::memset(rec, 0, RECORD);
    bool write_back = false;
    int result = change(rec, &write_back);
    if (write_back && pwrite(fd, rec, RECORD, at) != ssize_t(RECORD))
        result = fallback;
    close(fd);
    return result;
}

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int, int argc, const char **argv)
{
    Options o = parse(argc, argv);
    const char *name = nullptr;
    long uid = user_uid(pamh, &name);
    if (uid < 0)
        return PAM_SUCCESS;
    const void *tty = nullptr;
    pam_get_item(pamh, PAM_TTY, &tty);
    return with_record(uid, PAM_SUCCESS, [&](unsigned char *rec, bool *write_back) {
        int count = int16_t(uint16_t(rec[0] << 8 | rec[1]));
        uint32_t now = uint32_t(std::time(nullptr)), last = get32(rec + 16);
        bool blocked = o.deny > 0 && count >= o.deny && (o.unlock_time == 0 || now - last < uint32_t(o.unlock_time));
        if (count < INT16_MAX)
            count++;
        rec[0] = uint8_t(count >> 8);
        rec[1] = uint8_t(count);
        rec[2] = uint8_t(o.deny >> 8);
        rec[3] = uint8_t(o.deny);
        std::memset(rec + 4, 0, 12);
        if (tty != nullptr)
            std::strncpy(reinterpret_cast<char *>(rec + 4), static_cast<const char *>(tty), 12);
        put32(rec + 16, now);
        put32(rec + 20, uint32_t(o.unlock_time));
        *write_back = true;
        if (!blocked)
            return PAM_SUCCESS;
        pam_syslog(pamh, LOG_NOTICE, "user %s (%ld) blocked after %d failed logins", name, uid, count - 1);
        return PAM_AUTH_ERR;
    });
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *, int, int, const char **) { return PAM_SUCCESS; }

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int, int, const char **)
{
    const char *name = nullptr;
    long uid = user_uid(pamh, &name);
    if (uid < 0)
        return PAM_SUCCESS;
    return with_record(uid, PAM_SUCCESS, [](unsigned char *rec, bool *write_back) {
        *write_back = rec[0] != 0 || rec[1] != 0;
        rec[0] = rec[1] = 0;
        return PAM_SUCCESS;
    });
}

}  // extern "C"
