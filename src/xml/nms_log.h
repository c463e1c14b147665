// The error log of the XML views: one syslog line naming the log module itself, the level
// and the caller's text. Only errors are written; warnings and information are dropped, and a
// NULL format writes nothing.
#pragma once

void NMS_LOG_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void NMS_LOG_Warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void NMS_LOG_Info(const char *format, ...) __attribute__((format(printf, 1, 2)));
