// The message-output hook through which any part of the framework puts a line
// into the framework message log (the log window installs the hook), the
// message passes that group the lines of one check or compile run, and the
// developers' debug output of the mimic windows.
#pragma once

#include "gui/Graphics.h"

#include <QObject>
#include <cstdint>
#include <string>

// The hook: (receiver, text, number, also-log, sender). Number is the line's
// kind: 0 plain, 1 information, 2 warning, 3 error.
using TMessageHookProc = void (*)(void *receiver, const std::string &text, int32_t number,
                                  bool alsoLog, QObject *sender);

// Installs the process's one hook with its receiver (nullptr removes it). The
// pair is swapped as one: a caller never sees a new hook with an old receiver.
void SetMessageHook(TMessageHookProc hook, void *receiver);
TMessageHookProc GetMessageHook();
void *GetMessageHookReceiver();

// Calls the hook in the caller's thread with (receiver, text, number, alsoLog,
// sender); with no hook it does nothing and raises nothing.
void PostHookMessage(const std::string &text, int32_t number, QObject *sender = nullptr,
                     bool alsoLog = false);

// A message pass: the counter only grows, so after three passes and a reset
// the next pass is 4. Each component of the pass colour is 0-39.
void BeginMessagePass();
void ResetMessagePass();
int32_t MessagePassNumber();
TColor MessagePassColor();

// A diagnostic line for the developers of mimic windows: "~~~" is dropped
// (it clears the development environment's message group, which is never
// present here); any other text goes to the debug output (stderr) as
// "HH:nn:ss " followed by the text. Never raises.
void IDEDebugOutput(const std::string &text);

void StartMessagesUUnit();
void StopMessagesUUnit();
