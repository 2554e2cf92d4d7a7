/*
 * Returns a control's localized text, or the fallback when the application or the text is missing.
 */
#include "app/gui/DialogText.h"

#include "app/LumekApp.h"

QString DialogText(uint32_t dialogId, uint32_t controlId, const char* fallback) {
    const std::string text = TheApp() ? TheApp()->LoadDialogText(dialogId, controlId) : std::string();
    return QString::fromStdString(text.empty() ? std::string(fallback) : text);
}
