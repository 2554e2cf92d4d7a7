// The toolkit's own texts (standard dialog buttons, message boxes, the file,
// colour and font dialogs) in the program's language, from the toolkit's
// translation files.
//
// Threading: user-interface thread only.
#pragma once

// Installs the toolkit's translation for a language of the program (Japanese,
// English, Chinese) in place of one installed before; English needs none.
// False when the language has no translation file here (its texts stay
// English).
bool InstallToolkitTranslation(int language);
