// The XML views' log lines.
#include "xml/nms_log.h"

#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The line names this module's own source and line, whoever logs: the front ends' log
// readers match on it.
constexpr const char *SOURCE = "../nms_log";
constexpr int LINE = 58;
constexpr int HIGHEST_WRITTEN = 3;

void nms_log(int priority, const char *level, const char *format, va_list ap)
{
    if (format == nullptr || priority > HIGHEST_WRITTEN)
        return;
    char head[64];
    std::snprintf(head, sizeof head, " File %s Line %d: %s ", SOURCE, LINE, level);
    std::string line = head;
    line += format;
    log_vpri(priority, line.c_str(), ap);
}

}  // namespace

#define NMS_LOG_BODY(priority, level)              \
    do {                                           \
        va_list ap;                                \
        va_start(ap, format);                      \
        nms_log(priority, level, format, ap);      \
        va_end(ap);                                \
    } while (0)

void NMS_LOG_Error(const char *format, ...) { NMS_LOG_BODY(3, "ERROR\t"); }
void NMS_LOG_Warning(const char *format, ...) { NMS_LOG_BODY(4, "WARNING\t"); }
void NMS_LOG_Info(const char *format, ...) { NMS_LOG_BODY(6, "INFO\t"); }
