// libvandle, the PAM session library of the web and NMS login front end: it logs users in
// through Linux-PAM under the service "vandle_vrex", takes their privilege from the engine,
// keeps each open PAM session in a table with an inactivity time-out in minutes, closes the
// sessions that time out (a monitor thread, one pass a minute) and changes passwords.
// Every function returns 0 on success. PAM_AuthUser and PAM_ChangePass share the process's
// engine connection and must not run at the same time; the table functions may be called
// from any thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Builds the session table and starts the monitor; once, before anything else. -1 when
// the table or its mutex cannot be made, else the thread creation's result.
int PAM_session_init(void);

// Checks user and password (remote host and terminal name go to PAM: the front end names
// its connection kind, "web_https", "zq_http", ... as the terminal). With open_session 0
// that is all (no engine request). Otherwise the user's privilege goes into cred (size
// bytes, at least 4: the level as a 4-byte big-endian number, or the credentials the engine
// kept for a RADIUS login), a PAM session is opened and its id stored in *session_id; the
// session never times out until PAM_session_add. The failing PAM code, or the engine's
// non-zero result (PAM_USER_UNKNOWN for a user the password database does not know).
int PAM_AuthUser(const char *user, const char *password, const char *rhost, const char *tty, int open_session,
                 int size, void *cred, int *session_id);

// The failing PAM code of the change, or 0.
int PAM_ChangePass(const char *user, const char *old_password, const char *new_password);

// Closes the session's PAM session and removes it from the table: its id is unknown from
// then on. The result of closing, or -1 when the id is not in the table.
int PAM_CloseSession(int session_id);

// Sets the session's time-out (and restarts its countdown); -1 for an unknown id.
int PAM_session_add(int session_id, int timeout_minutes);
// Restarts the countdown; -1 for an unknown id (also one that timed out).
int PAM_session_check_and_refresh(int session_id);
// Closes the session and removes it; -1 for an unknown id.
int PAM_session_delete(int session_id);

#ifdef __cplusplus
}
#endif
