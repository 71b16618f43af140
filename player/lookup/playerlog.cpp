/*
 * Makes "ts.player" show info and higher unless logging rules say otherwise.
 */
#include "playerlog.h"

Q_LOGGING_CATEGORY(lcPlayer, "ts.player", QtInfoMsg)
