#pragma once
// Qt's own dialogs and buttons (the folder browser, the message boxes' standard buttons) in the
// language the program's window shows.

namespace ts::lang {

// Installs Qt's translation of the language shown (LcShownLcid) from Qt's translations folder,
// in place of the one this function installed before. Without one (English, or a language Qt
// has no translation for) Qt's texts stay in English. Says whether a translation is installed.
// Main thread only.
bool TranslateQtDialogs();

} // namespace ts::lang
