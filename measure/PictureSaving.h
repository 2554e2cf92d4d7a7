// Names and kinds of the pictures, raw images and CSV files that the playback
// and still-image windows save: the proposal from the picture-saving settings
// and the extension that the chosen filter forces.
//
// Threads: plain functions, any thread.
#pragma once

#include "app/Settings.h"
#include "platform/Time.h"

#include <string>

// The save kinds in filter order: bmp, jpg, tif, png, pyi, csv.
enum SaveKind : int { SaveBmp = 0, SaveJpg, SaveTif, SavePng, SavePyi, SaveCsv };
inline constexpr int kSaveKindCount = 6;
// The still-image window offers the four picture kinds only.
inline constexpr int kPictureKindCount = 4;
// Saved pictures are written at this JPEG quality.
inline constexpr int kSavedJpegQuality = 60;
// The save dialog's title and filter strings.
inline constexpr uint32_t kSaveTitleId = 5401;
inline constexpr uint32_t kSaveFilterId = 5402;
// The words that tell a save that failed (the path follows on its own line).
inline constexpr uint32_t kSaveFailedId = 5512;

// ".bmp" ... ".csv" for a kind; empty for any other.
const char* SaveExtension(int kind);
// The proposal without extension: naming 0 "<folder>/<time stamp>", naming 1
// "<folder>/<base><number>", anything else empty.
std::string ProposedSavePath(const ImageSaveSettings& s, const pyr::SystemTime& now);
// The path with its extension replaced by the kind's (the folder's dots are
// left alone).
std::string WithSaveExtension(const std::string& path, int kind);
// The file name without folder and extension.
std::string SaveStem(const std::string& path);
