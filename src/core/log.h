#pragma once
// The console log: one channel for every subsystem and thread.
// Each call writes one whole message under one lock, so lines never interleave.

#include <cstdio>
#include <string_view>

namespace qv {

enum class LogLevel : int { Note = 1, Warning = 2, Error = 3 };

// Writes `message` tagged with `tag` in the level's colour; a message that begins with a
// tag of its own ("WARNING: ...") gets no second one. A text repeated while it is
// remembered (this and the previous rendered frame) prints once, then the suppression
// line once, then nothing. A message longer than 4096 bytes is cut there, with a note of
// how many bytes were left out.
void logMessage(const char* tag, std::string_view message, LogLevel level);
void logNote(std::string_view message);  // logMessage("NOTE", message, Note)
void logWarning(std::string_view message);
void logError(std::string_view message);

// One plain line: no tag, no colour, no repeat counting; cut past 4096 bytes as a logged
// message is.
void printLine(std::string_view message);

// Draw hook: advances the repeat memory by one rendered frame.
void rotateLogRepeats();

// Where the log writes (standard output unless a test redirects it). Colours are
// written only when the stream is standard output on a terminal.
void setLogStream(std::FILE* stream);

// Forgets every remembered repeat; for tests that need a fresh log.
void resetLogRepeats();

}  // namespace qv
