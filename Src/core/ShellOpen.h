// Opening a document or an address with the desktop's opener: xdg-open,
// looked up on PATH, started with an argument vector (never a shell). Help
// pages, the log file and class help all open through here.
#pragma once

#include <string>

// What xdg-open's exit code means ("" for 0).
std::string OpenerExitText(int exitCode);

// Starts the opener for target. When it cannot be found or started, the
// warning box ("target\rОшибка: " + the reason) comes at once and the result
// is false; when the opener itself fails (a non-zero exit), the same box
// comes once it has ended. caption is the box's caption.
bool ShellOpenDocument(const std::string &target, const std::string &caption);
