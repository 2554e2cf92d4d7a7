// The CSV export of a picture window (live or playback): the CSV dialog over
// the window's picture, then the area files of the chosen path; tiles that
// could not be written are told.
//
// Threading: user-interface thread only.
#pragma once

#include "app/SaveCsvSettings.h"
#include "camera/thermo/ThermoTable.h"
#include "imaging/ImageBuffer.h"

#include <functional>
#include <optional>
#include <string>

class QString;
class QWidget;

// Asks for the choices (the CSV dialog by default); nothing on cancel.
using AreaCsvChooser = std::function<std::optional<SaveCsvSettings>(QWidget* owner, const ImageBuffer* preview)>;
// Replaces the dialog (tests, embedding); an empty chooser restores it.
void SetAreaCsvChooser(AreaCsvChooser choose);

// The dialog, then the files. path is the file the save was asked for
// (the operator was asked about it, or it is free); when the area is split,
// tile files of other names that are there already are replaced only when
// the operator says so. False when cancelled (or not replaced) or when not
// every file was written (each failure is told through tell, or a warning
// box).
bool ExportAreaCsvWithDialog(QWidget* owner, const std::string& path, const ImageBuffer& raw, const ThermoTable& table,
                             const ImageBuffer* preview, const std::function<void(const QString&)>& tell = {});
