// A dialog control's text in the active language, with the built-in text of
// the control as the fallback when no application object or text exists.
//
// Threading: user-interface thread only.
#pragma once

#include <QString>

#include <cstdint>

QString DialogText(uint32_t dialogId, uint32_t controlId, const char* fallback);
