// The login the runtime's "/user" and "/pass" switches ask for, after the
// start: the named user that the users database device loaded, its password
// check, then that user made current. StartOperatorUnits installs it as the
// main window's login hook.
#pragma once

#include <string>

// True when the configuration's users database loaded a user of exactly that
// name whose password fits; that user is then current. On any failure
// nobody is logged in (a user already current is logged off). Neither the
// password nor its check's message is logged. GUI thread.
bool CommandLineLogin(const std::string &user, const std::string &password);
