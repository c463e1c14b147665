// Running part of a test as another local account, to meet the daemon as that account's
// programs do.
#pragma once

#include <functional>
#include <string>

// Runs fn in a forked child as the account uid with the single group gid (the caller must
// be root) and returns the text fn returned; "!..." when the child could not become the
// account or died. The caller opens the unit root to other accounts.
std::string test_as_account(unsigned uid, unsigned gid, const std::function<std::string()> &fn);
