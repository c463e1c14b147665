// The files and alarm-input pages.
#include "xml_app/xml_files_pages.h"

#include "engine/vrex.h"

#include "util/log.h"
#include "util/text_util.h"
#include "util/unit_root.h"
#include "util/util_linux.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_view_engine.h"

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Prints two tables: file listings for the records of an XML description, and the settings of the
// external alarm inputs. For the first, take_record collects path and file pairs during the parse,
// and files_row then prints a row for each with the text that listing gets from ls. The second
// finds the alarm entity and leaves the rows to the generic instance view.
const char *const FILES_LIST = "/usr/local/etc/files_list.xml";
constexpr size_t PATH_MAX_LEN = 100, FILE_MAX_LEN = 50;
constexpr int LISTING_SIZE = 8192;

// The directory's regular files, or the one file: `ls -ghG` run without a shell, so no text
// of the description file can become a command. false when ls could not be run.
bool listing(const std::string &path, const std::string &file, std::string *out)
{
    // The file name "N/A" asks for the whole directory.
    bool whole = file == "N/A";
    // Path and file are joined without a separator, so the path must end in a slash: "/a/" and "b"
    // give "/a/b".
    std::string fixed = whole ? path : path + file;
    std::string target = unit_path(fixed);
    // The "--" ends the options, so a target that begins with a dash is still taken as a name.
    const char *const argv[] = {"ls", "-ghG", "--", target.c_str(), nullptr};
    std::vector<char> buf(LISTING_SIZE);
    if (util_run_argv_output(argv, buf.data(), LISTING_SIZE) == -1)
        return false;
    std::istringstream lines(buf.data());
    std::string line;
    out->clear();
    while (std::getline(lines, line)) {
        // The unit's own path, not the host's, in a single file's line.
        size_t at = whole ? std::string::npos : line.find(target);
        if (at != std::string::npos)
            line.replace(at, target.size(), fixed);
        // In the long format a regular file's line begins with a dash. That test drops the total
        // line, subdirectories and links from a directory listing, while a single file's output is
        // kept whole.
        if (!whole || (!line.empty() && line[0] == '-'))
            *out += line + "\n";
    }
    return true;
}

void files_row(int row, const std::string &path, const std::string &file)
{
    XML_start_row(row);
    XML_start_print_cell(0);
    // Only a directory row prints its path apart; a single file's line from ls already carries its
    // name.
    if (file == "N/A")
        XML_print_text_param(nullptr, nullptr, path.c_str());
    std::string text;
    bool ran = listing(path, file, &text);
    // A null text marks an ls that could not be run, as against an empty text for a directory
    // without regular files.
    XML_print_literal_param(nullptr, nullptr, XML_TYPE_TEXT, ran ? text.c_str() : nullptr);
    XML_end_print_cell();
    XML_end_row();
}

using Records = std::vector<std::pair<std::string, std::string>>;

int take_record(EXPAT_PARSE_STATE *state, void *arg)
{
    // A missing field becomes an empty string, and a longer one is cut to 100 characters for the
    // path or 50 for the file.
    const char *path = state->values[0], *file = state->values[1];
    static_cast<Records *>(arg)->emplace_back(path != nullptr ? std::string(path, strnlen(path, PATH_MAX_LEN)) : "",
                                              file != nullptr ? std::string(file, strnlen(file, FILE_MAX_LEN)) : "");
    return 0;
}

}  // namespace

int VIEW_files_table(const XML_TABLE_REQUEST *)
{
    static const XML_VIEW_COLUMN columns[] = {{"File List", nullptr, 0, 0}};
    XML_VIEW_StartTable("File List", "FILES_TABLE", columns, 1);
    XML_start_print_body();
    static const char *const fields[] = {"path", "file"};
    Records records;
    // The records are read whole first: a file broken half way lists nothing.
    int rc = expat_XMLParse(unit_path(FILES_LIST).c_str(), fields, 2, "files_list", take_record, &records);
    // Only the rows depend on the parse; the body and table are closed either way, so the output
    // stays balanced while the failure is still returned.
    if (rc != 0) {
        log_err("(%s) in %s at %s line %d", "\"rc != OK\"", "../xml_app/files_view", "VIEW_files_table", 80);
    } else {
        int row = 0;
        for (const auto &[path, file] : records)
            files_row(row++, path, file);
    }
    XML_end_print_body();
    XML_end_print_table();
    return rc;
}

int VIEW_external_alarms_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID inputs = 0;
    // Looked up before anything is printed, so a failure leaves no half-open table.
    if (DM_EntityFind("/management/mng-services/alarm-service/alarm-external", &inputs) != OK)
        return -1;
    static const XML_VIEW_COLUMN columns[] = {
        {"Enabled", nullptr, 0, 0}, {"Text", nullptr, 1, 0}, {"Severity", nullptr, 2, 0}};
    // In the order of the columns above: column 0 is admin, 1 is text, 2 is severity.
    static const char *const params[] = {"external-input.admin", "external-input.text", "external-input.severity"};
    XML_TABLE_ViewInstances("Alarm Input", "EXTERNAL_ALARMS_TABLE", inputs, "external-input.admin", params, columns, 3,
                            0);
    return 0;
}
