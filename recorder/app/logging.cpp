#include "logging.h"

Q_LOGGING_CATEGORY(lcRecording, "ts.recording", QtInfoMsg)
