// What the files of the XML request side share among themselves.
#pragma once

#include "xml/xml.h"

#include <cstdint>

// One row of the option table.
struct XML_OPTION {
    const char *word;
    int code;
    int minimum;  // argument words the scanner demands
    XML_OPTION_HANDLER handler;
};

// The row of an option word, or none.
const XML_OPTION *XML_OPTION_Find(const char *word);

// Sessions: engine transactions that belong to the connection that opened them. Each is
// dropped, unapplied, when that connection ends, after it went unused for
// XML_SESSION_IDLE_MS of engine time, or XML_SESSION_LIFETIME_MS after it was opened however
// often it was used. The engine has few transactions, and the back ends (trusted peers)
// always find some: an account that is not trusted holds at most XML_SESSIONS_PER_ACCOUNT
// sessions, and those accounts together XML_SESSIONS_UNTRUSTED.
constexpr uint32_t XML_SESSION_IDLE_MS = 120000;
constexpr uint32_t XML_SESSION_LIFETIME_MS = 300000;
constexpr int XML_SESSIONS_PER_ACCOUNT = 2;
constexpr int XML_SESSIONS_UNTRUSTED = 6;
// A new session of the calling thread's connection: its id, or -1 when the engine has no
// transaction free or the caller holds its share (logged).
int XML_SESSION_Open();
// Holds the session for one use by its own connection (an idle sweep leaves it alone
// meanwhile): 0, or -1 when it is not this connection's open session.
int XML_SESSION_Hold(int id);
void XML_SESSION_Unhold(int id);
// Takes the session out of the table so its owner may apply it: 0, or -1 as for Hold.
int XML_SESSION_Take(int id);
