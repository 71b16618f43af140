#pragma once
// Logging category of the recorder's recording road: files opened and finished, failures,
// retries and recoveries.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRecording)
