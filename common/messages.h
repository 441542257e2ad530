// The system's texts and exit codes, in one place.
#pragma once

namespace kx7 {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitQuit = 1;         // usage, Escape, "Q" answers
inline constexpr int kExitOutOfMemory = 1;
inline constexpr int kExitNoDirectory = 3;  // "Cannot create directory"
inline constexpr int kExitDamaged = 13;     // damaged archive, missing header
// A write that fell short without the system naming an error: "no space".
inline constexpr int kExitShortWrite = 28;

// FatalError messages.
inline constexpr const char kMsgDamaged[] = "Self extracting archive is damaged";
inline constexpr const char kMsgNoHeader[] = "Unable to find configuration Header";
inline constexpr const char kMsgCannotRead[] = "Unable to read from file";
inline constexpr const char kMsgCannotWrite[] = "Unable to write to file";
inline constexpr const char kMsgWriteFailed[] = "Write failed";
inline constexpr const char kMsgNoDirectory[] = "Cannot create directory";

// Written by the default end handler.
inline constexpr const char kFatalPrefix[] = "\nFATAL ERROR: ";
inline constexpr const char kMsgInternalError[] = "Internal error\n\n";

// Console texts shared by several Parts.
inline constexpr const char kQuitText[] = "Quit...";
// "\r", 72 blanks, "\r": clears a question from its line.
inline constexpr const char kClearLine[] =
    "\r                                                                        \r";
static_assert(sizeof(kClearLine) - 1 == 74);

}  // namespace kx7
