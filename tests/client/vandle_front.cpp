// A small web-login front end for the tests: it loads libvandle and calls its functions as
// the web login does, one command line on stdin at a time, one answer line on stdout.
//   init                                   -> "init RC"
//   auth USER PASS RHOST TTY OPEN          -> "auth RC ID CRED" (CRED: 8 hex digits)
//   chpass USER OLD NEW                    -> "chpass RC"
//   add ID MINUTES | refresh ID | delete ID | close ID   -> "<command> RC"
// "-" stands for a missing text.
#include "client/vandle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char *arg(const std::string &word) { return word == "-" ? nullptr : word.c_str(); }

}  // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        int rc = -1;
        if (cmd == "init") {
            rc = PAM_session_init();
            std::cout << "init " << rc << std::endl;
        } else if (cmd == "auth") {
            std::string user, pass, rhost, tty;
            int open = 0;
            in >> user >> pass >> rhost >> tty >> open;
            unsigned char cred[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            int id = -1;
            rc = PAM_AuthUser(arg(user), arg(pass), arg(rhost), arg(tty), open, sizeof cred, cred, &id);
            char hex[9];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", cred[0], cred[1], cred[2], cred[3]);
            std::cout << "auth " << rc << " " << id << " " << hex << std::endl;
        } else if (cmd == "chpass") {
            std::string user, old_pass, new_pass;
            in >> user >> old_pass >> new_pass;
            rc = PAM_ChangePass(arg(user), arg(old_pass), arg(new_pass));
            std::cout << "chpass " << rc << std::endl;
        } else if (cmd == "add" || cmd == "refresh" || cmd == "delete" || cmd == "close") {
            int id = 0, minutes = 0;
            in >> id >> minutes;
            if (cmd == "add")
                rc = PAM_session_add(id, minutes);
            else if (cmd == "refresh")
                rc = PAM_session_check_and_refresh(id);
            else if (cmd == "delete")
                rc = PAM_session_delete(id);
            else
                rc = PAM_CloseSession(id);
            std::cout << cmd << " " << rc << std::endl;
        } else if (cmd == "quit") {
            break;
        } else {
            std::cout << "unknown " << cmd << std::endl;
        }
    }
    return 0;
}
