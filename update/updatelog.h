#pragma once
// Logging category of the update client: requests that failed, packages refused, files
// installed (information and above by default).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
