/*
 * Defines the two logging categories that logging.h declares.
 */
#include "logging.h"

// QtInfoMsg turns debug messages off by default, keeping info and above.
Q_LOGGING_CATEGORY(lcRecording, "ts.recording", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "ts.settings", QtInfoMsg)
