/*
 * Installs the toolkit's Japanese or Chinese translation in place of any earlier one, keeping the
 * active translator in a function-local static so it stays alive as long as it is installed.
 */
#include "app/gui/ToolkitLanguage.h"

#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

bool InstallToolkitTranslation(int language) {
    std::unique_ptr<QTranslator>& installed = Installed();
    // The old translator is removed first, so a failed load leaves no translation installed.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const char* file = language == kLanguageJapanese  ? "qtbase_ja"
                       : language == kLanguageChinese ? "qtbase_zh_CN"
                                                      : nullptr;
    if (!file) return true;
    auto translator = std::make_unique<QTranslator>();
    // For example, Japanese loads qtbase_ja from the toolkit's translations path.
    if (!translator->load(QString::fromLatin1(file), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}
