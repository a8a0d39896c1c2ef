// Every duration of the protocol and of the timed chains, in one place.
//
// The program runs with the defaults below. Tests may shorten some of them
// through durations() (the one seam); each chain also has a test at the
// real values.
#pragma once

namespace proto {

struct Durations {
    int pollMs = 100;                 // one poll of the reply wait
    int watchIntervalMs = 200;        // port watcher cycle

    // Main window: output current programming chain.
    int currentFullLevelPauseMs = 2000;   // after the full-level command
    int currentChannelPauseMs = 500;      // between the channel writes of "All"

    // Main window: over-temperature write.
    int otpStepPauseMs = 200;             // between its three commands

    // Add-on dialog: one exchange of a read or write chain.
    int chainStepMs = 1000;
    int chainShortPauseMs = 200;          // pause inside one step

    // Firmware update.
    int enterBootloaderAppPauseMs = 500;  // after asking the application to enter the bootloader
    int enterBootloaderPauseMs = 100;     // after the second power-on entry command
    int checkModeWaitMs = 200;            // before the one read of the mode check answer
    int beforeEraseMs = 200;
    int downloadStartMs = 100;            // start of the download thread
    int blockPauseMs = 50;                // before a block header, and between its reply and the block
    int headerTimeoutMs = 500;            // read time-out for a header reply
    int blockTimeoutMs = 3000;            // read time-out for a block reply
    int infoStartPauseMs = 200;           // before the information frames
    int infoWordPauseMs = 100;            // between the two information words
    int exitTimeStampDelayMs = 1000;      // leaving update mode -> time stamp

    // The longest the answer to a frame that is not read (the entry from the
    // application, the baud-rate command, a direct level) is awaited, from
    // that frame on, before a frame whose answer is read goes out: the reply
    // wait of an ordinary command.
    int unreadAnswerMs = 1000;
};

// The durations in force. Only tests change them.
Durations &durations();

// Poll counts of the reply wait.
constexpr int kPollsShort = 5;   // tool check, add-on probe, mode write
constexpr int kPollsNormal = 10;
constexpr int kPollsLong = 20;

// The line: 19200 baud, 8N1, so every byte takes 10 bit times on the wire.
constexpr int kBaud = 19200;
constexpr int kBitsPerByte = 10;
// The time `bytes` bytes take on the wire, in ms.
constexpr double wireMs(int bytes)
{
    return bytes * kBitsPerByte * 1000.0 / kBaud;
}

}  // namespace proto
