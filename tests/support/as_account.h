// Running part of a test as another local account, to meet the daemon as that account's
// programs do.
#pragma once

#include <functional>
#include <string>

// Runs fn in a new thread of this process that takes the account's credentials (the uid and
// the single group gid; the caller must be root) and returns the text fn returned; "!setuid"
// when the thread could not take them. The rest of the process stays root, and a socket the
// thread connects carries the account to the daemon. fn must not call glibc's set*id
// functions, nor start an engine (its start swaps the user ids): those change every thread
// of the process. The caller opens the unit root to other accounts.
std::string test_as_account(unsigned uid, unsigned gid, const std::function<std::string()> &fn);
