// The XML tests meet a unit as a web or NMS back end does: through build/sim/xmlreq (the
// back ends' layer, one connection for its lines) or, for a connection the test holds
// itself, the request format's CMD_ExecCommand; every reply document is checked with
// xmllint besides the test's own checks.
#pragma once

#include "support/request_client.h"
#include "support/test_support.h"

#include <map>
#include <string>
#include <vector>

// One request's answer.
struct XmlAnswer {
    std::string doc;      // the reply document ("" when none came)
    std::string printed;  // the command's printed output
    int result = -99;     // CMD_ExecCommand's result (-99: no answer)
    int dm_error = 0;
    std::vector<std::string> chunks;  // the document's reply chunks as they came (xml_call)
};

// Runs xmlreq on the unit with these lines as one connection ("-p PRIV" when privilege is
// not negative); one answer per line that got one.
std::vector<XmlAnswer> xml_requests(const TestUnit &unit, const std::vector<std::string> &lines, int privilege = -1);
XmlAnswer xml_request(const TestUnit &unit, const std::string &line, int privilege = -1);
// The same on the unit of a root the test did not start itself (a shelf slot's).
std::vector<XmlAnswer> xml_requests_at(const std::string &root, const std::vector<std::string> &lines,
                                       int privilege = -1);
// xmlreq's --row operation: its standard output and exit status.
int xml_row(const TestUnit &unit, const std::vector<std::string> &args, std::string *out, int privilege = -1);

// One line as CMD_ExecCommand of the request format on the client's connection, the reply
// document gathered from its XML chunks.
XmlAnswer xml_call(RequestClient &client, const std::string &line, int privilege = 4);

// "" when xmllint takes the text as a well-formed document, else what it said.
std::string xml_lint(const std::string &doc);

// The TABLE document of a row command's request row with these cells ("name=value", or
// "name=" for a null value), quoted as one word of the command line.
std::string xml_row_document(const std::vector<std::string> &cells);
// The whole row command line: COMMAND -table TABLE -xmlstring with that document.
std::string xml_row_line(const std::string &command, const std::string &table, const std::vector<std::string> &cells);
// A table whose index has two or more cells: its name, its first index column, and what its
// set-row answers a row it cannot read (0 for a table whose set-row does nothing).
struct XmlShortRowTable {
    std::string table, first_column;
    int set_row = -1;
};
// Runs the row commands of each table with request rows too short for its index (the first
// index cell only, that cell null, no cell) on one connection of the unit at the privilege,
// then one ".xmlget": get-row, set-row and delete-row are refused, get-next-row ends the walk
// and test-row only asks for the table (both 0), none has a reply row, every reply passes
// xmllint and the last line is answered (the daemon went on). "" when all held, else what
// did not, one line each.
std::string xml_short_rows_check(const TestUnit &unit, const std::vector<XmlShortRowTable> &tables, int privilege);
// The reply rows of a row command: per row, column name to value ("<null>" for a null one).
std::vector<std::map<std::string, std::string>> xml_reply_rows(const std::string &doc);

// The session id of an "-open_session" reply, -2 when the document holds none.
int xml_session_id(const std::string &doc);
