// The system's texts and exit codes, in one place.
#pragma once

namespace kx7 {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitQuit = 1;  // usage, Escape, "Q" answers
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

// The final line of a complete extraction.
inline constexpr const char kMsgEverythingOk[] = "Everything went OK\n";

// Console texts shared by several modules.
inline constexpr const char kQuitText[] = "Quit...";
// "\r", 72 blanks, "\r": clears a question from its line.
inline constexpr const char kClearLine[] =
    "\r                                                                        \r";
static_assert(sizeof(kClearLine) - 1 == 74);

// The title box's second line, between its two sides.
inline constexpr const char kTitleText[] = " KX7 Farrowind Self Extracting Archive (SEA)";
static_assert(sizeof(kTitleText) - 1 == 44);

// The next-disk prompt; "[Enter ◄──┘]" in CP437.
inline constexpr const char kNextDiskPrompt[] =
    "(next disk)\nInsert next disk and press [Enter \x11\xC4\xC4\xD9], or press [Q] to quit...";

// The front end's texts.
inline constexpr const char kFileCountBefore[] = "There are ";
inline constexpr const char kFileCountAfter[] = " files in this archive\n";
inline constexpr const char kMenuQuitText[] = "Quit...\n";
inline constexpr const char kDestinationPrompt[] = "Directory for extracted files ? ";
inline constexpr const char kUsageBefore[] = "\nUsage: ";
inline constexpr const char kUsageAfter[] =
    " [-o] destination-directory\n\n"
    "     use -o to always overwrite files (no questions asked)\n"
    "     use . to make the current directory the destination directory\n";

// An argument without a CP437 form, or a destination longer than a host
// path may be: the program ends before anything is written.
inline constexpr int kExitBadCommandLine = 1;
inline constexpr const char kMsgDestinationTooLong[] = "Destination directory name is too long";

}  // namespace kx7
