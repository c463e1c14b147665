// Operating-system helpers shared by the daemon and every client: running programs,
// editing configuration files of outside daemons, locks, services, NFS mounts, the
// installed-package database and system statistics.
// Paths are the system's fixed paths; they are placed under the unit root (a path that
// is already inside it is taken as it is). Caller texts given to the file editors and to
// the programs run here reach the program as single arguments (no shell) and are escaped
// for sed, so no text can change what runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// ---------------------------------------------------------------------------------------
// Running programs

// Runs a shell command line (the caller's own text, never outside input) with no signal
// blocked; the raw wait status (exit code in bits 8..15), -1 when fork or wait fails.
int system_unmasked(const char *command);

// Runs a program with its arguments (path search, no shell), with every signal unblocked
// when unmask is nonzero, else with the caller's signal mask; the raw wait status, -1 when
// fork or wait fails.
int util_run_argv(const char *const argv[], int unmask);

// util_run_argv (path search, every signal unblocked) with the program run round-robin
// real-time at the priority when it is above 0 and the unit takes real-time priorities
// (unit_realtime), as "chrt -r PRIORITY" starts it, without a shell or chrt's own process;
// 126 (as an exit status) when the policy cannot be set.
int util_run_argv_rr(const char *const argv[], int priority);

// Runs argv[0] with execve (no path search) with no signal blocked and normal
// scheduling; 0 when it exited with code 0, else -1. The child ends with 126 when it
// cannot change its scheduling and 127 when the program cannot be executed. raw_status,
// when given, gets the raw wait status (-1 when fork or wait failed).
int system_unblocked(char *const argv[], char *const envp[], int *raw_status = nullptr);

// 1 when a raw wait status says that the program is not installed: no such program
// (exit 127, from the shell or a failed exec) or an init script's "program is not
// installed" (exit 5); else 0.
int util_status_not_installed(int status);

// A monitor's note that a service's program is not installed. The monitor runs none of the
// service's programs while the note holds: until a script it ran changes (it is installed,
// replaced or removed) or the note is cleared (the service's setting was set again).
// Not locked: the monitor's own mutex guards it.
class UtilMissingProgram {
public:
    // After a run of the scripts: a status that says "not installed" takes down how the
    // scripts are now; any other status clears the note.
    void note(int status, std::initializer_list<const char *> scripts);
    bool holds() const;
    void clear();

private:
    struct Stamp {
        std::string path;
        dev_t dev;
        ino_t ino;
        off_t size;
        int64_t mtime_ns;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stamp(const std::string &path);
    mutable std::mutex mutex_;
    std::vector<Stamp> stamps_;
};

// Starts argv (a path search when search is nonzero) with in_fd and out_fd (when >= 0) as
// its standard input and output, no signal blocked and SIGPIPE at its default, without a
// copy of this process (posix_spawn). The child's pid for the caller to wait for, or -1
// with errno set when it could not be started (a program that cannot be run included).
pid_t util_spawn_piped(const char *const argv[], int search, int in_fd, int out_fd);

// Unblocks every signal of the calling thread; the signal-mask call's result.
int unmask_signals();

// Runs a shell command line and returns its first 8191 bytes of output as a text the
// caller frees (none on failure); *status gets the raw wait status, *size 8192.
char *run_shell_cmnd(const char *command, int *status, int *size);

// Runs a program with its arguments (path search, no shell) under the C locale and keeps
// its first size - 1 bytes of output in buf; the raw wait status, -1 when it could not run.
int util_run_argv_output(const char *const argv[], char *buf, int size);

// The process ids of a program in buf, as "pidof" prints them (read from /proc, no program
// run; inside a unit root only that root's processes); 0, or -1 when /proc cannot be read.
int get_pidof(const char *name, char *buf, int size);
// get_pidof for several names from one walk of /proc: lines[i] the ids of names[i] (no
// limit on their length); 0, or -1 when /proc cannot be read.
int get_pidof_each(const std::vector<const char *> &names, std::vector<std::string> *lines);

// 0 alive (or not ours to signal), -1 no such process, -3 negative id. In a unit root a
// process that is not the unit's own (a pid reused by the machine or another unit) counts
// as none; one whose files cannot be read (out of descriptors) counts as alive.
int process_status(pid_t pid);

// kill(pid, sig), refused (-1, errno ESRCH) for a process that is not the unit's own, so a
// unit never signals the machine's or another unit's program by a stale id.
int util_signal_process(pid_t pid, int sig);

// Opens path for writing (flags: O_WRONLY with O_TRUNC or O_APPEND) where other accounts
// may write its folder (the unit's tmp): never through a link, and never into an entry
// another account planted there (a link, a pipe, another account's file, a second name of
// a file): such an entry is logged and replaced by a new file of this process's own (mode).
// The descriptor (close-on-exec), or -1 with errno (EEXIST when a new entry was planted
// meanwhile).
int util_open_shared_dir_file(const char *path, int flags, mode_t mode);

// Makes the folders of rel ("usr/local/etc") under shared (a folder every account may write,
// the unit's tmp) this process's user's own, one by one, none writable by other accounts: a
// link, a file or another account's folder found on the way is moved aside (named
// ".NAME.taken.N" beside it) by a folder of its own taking its place in one step, so that no
// account can redirect what this process, or a program it starts, writes there, nor keep it
// from making them by planting its entry again. 0, or -1 with errno.
int util_own_folders_in_shared_dir(const char *shared, const char *rel);

// Connects the Unix socket fd to path, a socket in a folder other accounts may write: only
// when the socket there belongs to root or this process's user and the process serving it
// runs as one of them (its peer credentials), so a socket another account planted gets
// nothing. 0; -1 with errno (EPERM for a socket of another account: *other, when given,
// gets its owner's uid).
int util_connect_trusted(int fd, const char *path, uid_t *other = nullptr);

// The process id stored in a pid file; -1 when missing, unreadable or 0.
int read_pidfile(const char *path);

enum { SV_START = 0, SV_STOP, SV_STATUS, SV_RESTART, SV_RELOAD, SV_CONDRESTART };

// Runs "service NAME ACTION" through the machine-command seam below; 0 on success, else
// the negated raw wait status; -1 for a missing name, an action outside 0..5 or no child.
int SV_service_control(const char *service, int action);

// Resident pages of a process ("/proc/PID/statm"), 0 when unreadable.
int get_proc_mem(int pid);

// Round-robin real-time scheduling at priority (normal scheduling for 0) for the
// calling thread; the scheduling call's result, EPERM for a priority above 0 when the unit
// takes no real-time priorities (unit_realtime).
int util_SetCurThreadPriority(int priority);
// The calling thread's real-time priority; 0 under normal scheduling or on failure.
int util_GetCurThreadPriority();

// The seam of every program that changes the machine itself (service, mount, umount,
// reboot, hwclock...): argv is run with no signal blocked and its raw wait status is
// returned (-1 when fork or wait fails). In a unit root nothing runs: the call is
// appended to the root's "/var/log/machine_commands" (one line per call, arguments
// separated by tabs, with backslash, tab and newline written as \\, \t and \n) and
// the result is 0.
int util_run_machine_cmd(const char *const argv[]);

// Syncs the file systems after a step wrote the files named (the board's fixed paths, each in
// the unit root when there is one): sync() on the board. A unit root shares the machine's
// file systems, whose pending writes are the machine's, not the unit's: there the files named
// and their folders' entries are flushed instead (what the sync makes durable of this step).
void util_sync_files(std::initializer_list<const char *> fixed_paths);

// Syncs the file systems after a step whose writes are not named: sync() on the board. In a
// unit root the unit's own files are flushed instead (each regular file and folder under the
// root, on the root's own file system, changed since this process last synced or started):
// the machine's other pending writes are not the unit's, and waiting for them on a machine
// that writes much would hold the step for seconds.
void util_sync();

// A regular file's permission bits, size and bytes in one text, or "" when path names no
// readable regular file of at most 1 MiB (a link is not followed): a step that installs a
// file keeps this beside its inputs' to tell, at the next start, that nothing changed.
std::string util_file_print(const std::string &path);
// True when path is a regular file (no link followed) holding exactly text, with the
// permission bits mode (any bits when mode < 0).
bool util_file_holds(const std::string &path, const std::string &text, int mode = -1);
// Replaces path's bytes with text (created 0600); no flush: a record whose loss only costs
// a rewrite. 0, or -1 with the failure logged.
int util_file_put(const std::string &path, const std::string &text);

// The machine's restart: the reboot system call with cmd (0x01234567 restarts). In a unit
// root the unit's daemons end first, as the restart ends every process (each service of the
// root's "/etc/init.d" is stopped), then the call is recorded through the seam above as
// "sys_reboot" and the command in hex, and the process ends at once (status 0). Returns only
// when the system call failed: -1.
int util_machine_restart(int cmd);

// ---------------------------------------------------------------------------------------
// Editing configuration files

// The first line beginning with prefix stays in line (at most size - 1 characters a
// read); 0 found, -1 not found, -2 file not opened.
int find_line(const char *prefix, char *line, const char *path, int size);

// The 1-based line number of the n-th line beginning with prefix (left in line), or -1.
int find_line_occurrence(const char *prefix, char *line, int size, int n, const char *path);

// Reads f from its position to the next non-comment line whose first token (delimiters
// sep, blank, tab) begins with key and leaves the next token ("" when none) in *line.
// *line is allocated here and freed by the caller after either result; *line_no counts
// the lines read. 0 found, -1 end of file.
int find_config_line(char **line, int *line_no, const char *key, char sep, FILE *f);

// Writes a newline and then text (no newline after it) at the end of f; -1 on failure.
int append_line(const char *text, FILE *f);

// Replaces line line_no by text; 0, -1 on a bad argument, else the negated raw status.
int replace_line(int line_no, const char *text, const char *path);
// Replaces every line "KEY *= *..." by text; 0, 1 on a bad argument, else the raw status.
int find_and_replace_line(const char *key, const char *text, const char *path);
// Replaces every line beginning with prefix by text; results as find_and_replace_line.
int find_text_and_replace_line(const char *prefix, const char *text, const char *path);
// Replaces the prefix at the start of each line by text; results as find_and_replace_line.
int find_text_and_replace_text(const char *prefix, const char *text, const char *path);

// Replaces the lines of a tag ("TAG..." or "#TAG...") by n lines (each after "#" with
// comment set), appended after two newlines when the file has none; without lines
// (n < 0), comments out (comment set) or re-enables every tag line. The number of tag
// lines (1 when the lines were appended), -2 when the file was not changed. Callers
// serialise edits of one file (util_flock); the file keeps its inode.
int replace_tag_lines(const char *tag, const char *const lines[], int n, const char *path, int comment);
int set_tag_comment(const char *tag, const char *path, int comment);

// ---------------------------------------------------------------------------------------
// Locks and mounts

// Opens an existing file and holds an exclusive flock on it: the descriptor, or -1.
int util_flock(const char *path);
// Releases and closes what util_flock gave; 0, or -1.
int util_funlock(const char *path, int fd);

// Unmounts an existing directory (result 0 even when that fails) or creates it and its
// parent (mode 0775); -1 for a missing argument or a directory that cannot be made.
int clean_mountPoint(const char *dir, int force);
enum { NFS_MOUNT_RDONLY = 1 };
// Mounts an NFS export (read-only with flag bit 0); 0, or -1.
int nfs_mount(const char *source, const char *mount_point, int flags);
int nfs_clean_mount(const char *source, const char *mount_point, int flags);

// ---------------------------------------------------------------------------------------
// Installed-package database (in a unit root: the root's "/var/lib/rpm")

struct headerToken_s;

// 0 when a package of that name is installed: "VERSION-RELEASE" and the install time
// ("%d/%b/%y-%H:%M:%S") of the latest installed one; -1 otherwise. Buffers optional.
// The answers are kept while the database files stay unchanged (and are some seconds old).
int find_rpmdb_package_info(const char *name, char *version, int vsize, char *itime, int tsize);
// Drops the kept answers above: after a tool that may have changed the database ran.
void rpmdb_forget();
// 0 when a package owns the file: its "VERSION-RELEASE"; -1 otherwise.
int find_rpmdb_file_version(const char *file, char *version, int size);
// Installed packages of that name; name none: every installed package (imported keys left
// out). 0 also when the database cannot be read.
int rpmdb_count_packages(const char *name);
// While one lives on a thread, that thread's lookups above share one open database
// instead of opening it for each (a listing of many packages), and the database files are
// compared with the kept answers' once, at the scope's first package lookup: the listing
// shows one state of the database. A nested one shares the outer one's.
class RpmdbReadScope {
public:
    RpmdbReadScope();
    ~RpmdbReadScope();
    RpmdbReadScope(const RpmdbReadScope &) = delete;
    RpmdbReadScope &operator=(const RpmdbReadScope &) = delete;

private:
    bool holder_ = false;
};
// A string tag's text (owned by the header), none when absent or not a string.
const char *readHeaderString(struct headerToken_s *h, int32_t tag);
// The running kernel's release; 0, or -1.
int get_kernel_release(char *buf, int size);

// ---------------------------------------------------------------------------------------
// System statistics

// Free bytes of the root file system, 0 on failure.
uint64_t UTILS_get_free_disk_space();
// Used and free bytes of the root file system (each optional; saturated at 4 GiB - 1);
// 0, or -1 with a check line.
int UTILS_get_disk_stats(uint32_t *used, uint32_t *free_bytes);
// Used memory in percent from "free", or -1.
int UTIL_GetMemUtilization();
// CPU load in percent (100 minus the idle figure of "mpstat", rounded half up), or -1.
int UTIL_GetCPUUtilization();
