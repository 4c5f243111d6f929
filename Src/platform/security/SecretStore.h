// Secrets kept in the desktop's secret store (the Secret Service over the
// session bus, through libsecret), keyed by application and user name. With
// no session bus, or a build without libsecret, nothing is stored and every
// call answers "not available" quickly; no secret ever goes to a file of ours.
#pragma once

#include <string>

// True when a session bus is there to ask (the store itself may still refuse).
bool SecretStoreAvailable();
// Stores or replaces the secret; false with error when it could not be kept.
bool SecretStorePut(const std::string &application, const std::string &user,
                    const std::string &secret, std::string &error);
// The stored secret; false when there is none or no store.
bool SecretStoreGet(const std::string &application, const std::string &user, std::string &secret);
// Removes the secret; true when none is left.
bool SecretStoreDelete(const std::string &application, const std::string &user);
