#pragma once
// Logging categories of the recorder: its recording road (files opened and finished, failures,
// retries and recoveries), and its settings (the settings file, the language, the compressor
// test).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRecording)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
