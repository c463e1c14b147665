/*
 * Sends XML commands to a unit and takes the replies apart for the tests. Most requests run the
 * xmlreq program, whose text output is split into answers; xml_call() instead uses an open client
 * and sorts the parts of the reply by their type, and it alone fills an answer's chunks. The other
 * functions build row arguments and find rows or a session number in a document by plain text
 * search, so they depend on its exact quoting and attribute order.
 */
#include "support/xml_reply.h"

#include "util/vrex_proto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// xmlreq writes each answer as its printed output and document, then its result line.
std::vector<XmlAnswer> split_answers(const std::string &out)
{
    std::vector<XmlAnswer> answers;
    static const std::string mark = "result ";
    // from is where the current answer starts, at where the search goes on. A false mark moves
    // only at, so its text stays part of the answer.
    size_t from = 0, at = 0;
    while ((at = out.find(mark, at)) != std::string::npos) {
        int result = 0, dm_error = 0, used = 0;
        bool at_line_start = at == 0 || out[at - 1] == '\n';
        // A result line must start a line, hold both numbers and end in a line feed. In "result 0
        // dm-error 5x" the scan stops after the 5, which is no line feed, so this counts as
        // ordinary output.
        if (!at_line_start ||
            std::sscanf(out.c_str() + at, "result %d dm-error %d\n%n", &result, &dm_error, &used) != 2 || used == 0 ||
            out[at + size_t(used) - 1] != '\n') {
            at += mark.size();
            continue;
        }
        std::string part = out.substr(from, at - from);
        XmlAnswer a;
        a.result = result;
        a.dm_error = dm_error;
        size_t doc = part.find("<?xml");
        // The closing tag has 10 characters: the document keeps them and loses the line feed, so
        // the printed text goes on at end + 11.
        size_t end = part.rfind("</message>\n");
        if (doc != std::string::npos && end != std::string::npos && end > doc) {
            a.doc = part.substr(doc, end + 10 - doc);
            a.printed = part.substr(0, doc) + part.substr(end + 11);
        } else {
            a.printed = part;
        }
        answers.push_back(a);
        from = at = at + size_t(used);
    }
    // Text after the last result line is dropped: an answer cut short is missing from the list,
    // and callers can compare its size with the number of lines sent.
    return answers;
}

std::vector<std::string> xmlreq_argv(const std::string &root, int privilege)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/xmlreq"};
    // A negative privilege leaves the option out, and with it the choice to xmlreq.
    if (privilege >= 0) {
        argv.push_back("-p");
        argv.push_back(std::to_string(privilege));
    }
    argv.push_back(root);
    return argv;
}

}  // namespace

std::vector<XmlAnswer> xml_requests(const TestUnit &unit, const std::vector<std::string> &lines, int privilege)
{
    return xml_requests_at(unit.root, lines, privilege);
}

std::vector<XmlAnswer> xml_requests_at(const std::string &root, const std::vector<std::string> &lines, int privilege)
{
    std::vector<std::string> argv = xmlreq_argv(root, privilege);
    argv.insert(argv.end(), lines.begin(), lines.end());
    std::string out;
    // The exit status is not used; a run that fails shows as missing answers.
    test_run(argv, &out);
    return split_answers(out);
}

XmlAnswer xml_request(const TestUnit &unit, const std::string &line, int privilege)
{
    std::vector<XmlAnswer> answers = xml_requests(unit, {line}, privilege);
    return answers.empty() ? XmlAnswer{} : answers[0];
}

int xml_row(const TestUnit &unit, const std::vector<std::string> &args, std::string *out, int privilege)
{
    std::vector<std::string> argv = xmlreq_argv(unit.root, privilege);
    argv.push_back("--row");
    argv.insert(argv.end(), args.begin(), args.end());
    return test_run(argv, out);
}

XmlAnswer xml_call(RequestClient &client, const std::string &line, int privilege)
{
    RequestHeader h;
    h.privilege = uint32_t(privilege);
    h.client_kind = CLIENT_NMS;
    // The command is the word before the first blank. Without a blank find gives npos, and substr
    // then takes the whole line.
    std::string command = line.substr(0, line.find(' '));
    RequestReply r;
    XmlAnswer a;
    if (!client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(command), rq_str(line)}, &r, h))
        return a;
    a.result = r.retval;
    a.dm_error = int(r.dm_errno);
    // doc joins the XML pieces, while chunks keeps where each one ended; parts of other types than
    // these two are passed over.
    for (const auto &[type, data] : r.intermediate) {
        if (type == REPLY_XML) {
            a.doc += data;
            a.chunks.push_back(data);
        }
        else if (type == REPLY_PRINT)
            a.printed += data;
    }
    return a;
}

std::string xml_lint(const std::string &doc)
{
    std::string out;
    // The final "-" makes xmllint read its standard input, which is where doc goes.
    int rc = test_run({"xmllint", "--noout", "-"}, &out, {}, doc);
    if (rc == 0)
        return "";
    // An empty result means a document that passes, so a failure without any output needs a text
    // of its own.
    return out.empty() ? "xmllint failed" : out;
}

std::string xml_row_document(const std::vector<std::string> &cells)
{
    std::string xml = "\"<TABLE><ROW>";
    for (const std::string &c : cells) {
        size_t eq = c.find('=');
        // Only the first "=" divides a cell: "a=b=c" is column a with the value "b=c". Both "a"
        // and "a=" give a null cell.
        std::string name = c.substr(0, eq), value = eq == std::string::npos ? "" : c.substr(eq + 1);
        // Within CDATA a value needs no escaping of "<" or "&". The attributes take single quotes
        // because double quotes enclose the whole document.
        xml += value.empty() ? "<CELL><PARAM name='" + name + "' isnull='1'></PARAM></CELL>"
                             : "<CELL><PARAM name='" + name + "' isnull='0'><![CDATA[" + value + "]]></PARAM></CELL>";
    }
    return xml + "</ROW></TABLE>\"";
}

std::string xml_row_line(const std::string &command, const std::string &table, const std::vector<std::string> &cells)
{
    return command + " -table " + table + " -xmlstring " + xml_row_document(cells);
}

std::string xml_short_rows_check(const TestUnit &unit, const std::vector<XmlShortRowTable> &tables, int privilege)
{
    std::vector<std::pair<std::string, int>> cases;
    for (const XmlShortRowTable &t : tables) {
        const std::pair<const char *, int> commands[] = {{".xmlgetrow", -1},
                                                         {".xmlgetnextrow", 0},
                                                         {".xmltestrow", 0},
                                                         {".xmlsetrow", t.set_row},
                                                         {".xmldeleterow", -1}};
        // The rows tried have one column set, that column null, or no cells at all. With five
        // commands this makes 15 requests a table, and the result expected depends on the command,
        // not on the shape.
        const std::vector<std::string> shapes[] = {{t.first_column + "=1"}, {t.first_column + "="}, {}};
        for (const auto &[command, result] : commands)
            for (const std::vector<std::string> &cells : shapes)
                cases.emplace_back(xml_row_line(command, t.table, cells), result);
    }
    std::vector<std::string> lines;
    for (const auto &c : cases)
        lines.push_back(c.first);
    // One ordinary request at the end shows that the daemon still answers after all the short
    // rows; its number 9 is looked for in the last reply.
    lines.push_back(".xmlget -reqid 9");
    std::vector<XmlAnswer> answers = xml_requests(unit, lines, privilege);
    std::string out;
    // There may be fewer answers than cases, so both sizes bound the loop; the shortage itself is
    // reported below.
    for (size_t i = 0; i < cases.size() && i < answers.size(); i++) {
        const XmlAnswer &a = answers[i];
        if (a.result != cases[i].second || a.doc.find("<TABLE></TABLE></message>") == std::string::npos ||
            !xml_lint(a.doc).empty())
            out += cases[i].first + ": result " + std::to_string(a.result) + " " + a.doc + "\n";
    }
    // lines is never empty, so once the sizes agree there is a last answer for back() to return.
    if (answers.size() != lines.size() || answers.back().doc.find("<message type=\"2\" id=\"9\"") == std::string::npos)
        out += "the daemon answered " + std::to_string(answers.size()) + " of " + std::to_string(lines.size()) +
               " lines\n";
    return out;
}

std::vector<std::map<std::string, std::string>> xml_reply_rows(const std::string &doc)
{
    std::vector<std::map<std::string, std::string>> rows;
    static const std::string row_open = "<ROW>", row_close = "</ROW>", param_open = "<PARAM name='",
                             cdata_open = "<![CDATA[", cdata_close = "]]>";
    for (size_t at = doc.find(row_open); at != std::string::npos; at = doc.find(row_open, at)) {
        size_t end = doc.find(row_close, at);
        if (end == std::string::npos)
            break;
        std::map<std::string, std::string> row;
        // Stopping at this row's end keeps the parameters of the next row out of it. A name that
        // occurs twice keeps its last value.
        for (size_t p = doc.find(param_open, at); p != std::string::npos && p < end; p = doc.find(param_open, p + 1)) {
            size_t name_at = p + param_open.size(), name_end = doc.find('\'', name_at);
            std::string name = doc.substr(name_at, name_end - name_at);
            size_t close = doc.find("</PARAM>", name_end);
            // The 12 characters compared are the name's closing quote, a blank and isnull='1'.
            bool null = doc.compare(name_end, 12, "' isnull='1'") == 0;
            size_t data = doc.find(cdata_open, name_end);
            // A CDATA section that starts after this parameter's closing tag belongs to a later
            // one, so this value is empty.
            if (null || data == std::string::npos || data > close)
                row[name] = null ? "<null>" : "";
            else
                row[name] = doc.substr(data + cdata_open.size(), doc.find(cdata_close, data) - data - cdata_open.size());
        }
        rows.push_back(row);
        at = end;
    }
    return rows;
}

int xml_session_id(const std::string &doc)
{
    static const std::string open = "<session id=\"";
    size_t at = doc.find(open);
    int id = 0, used = 0;
    // The scan returns 1 as soon as the number is read; used is set only when the closing text
    // matched as well. A failure gives -2, which leaves -1 and 0 to be read as numbers from the
    // document.
    if (at == std::string::npos ||
        std::sscanf(doc.c_str() + at + open.size(), "%d\"></session>%n", &id, &used) != 1 || used == 0)
        return -2;
    return id;
}
