#pragma once
// The player's log, "ts.player": the lookup's and the window's warnings and events by default,
// the rest with QT_LOGGING_RULES="ts.player.debug=true". The file player under the window logs
// to its own category, "ts.media.player".
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)
