// Test environment shared by every test program: a private HOME and XDG tree
// per process, and small helpers for temporary folders and fixture files.
#pragma once

#include <string>

namespace scada_test {

// The temporary root that HOME and every XDG_* variable point into.
const std::string &TestRoot();

// Prepares the environment; the test main calls it before the framework starts.
void PrepareEnvironment(const char *label);

// A fresh empty folder under the test root (ends in "/").
std::string MakeTempDir(const std::string &hint = "tmp");

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::string &bytes);

// Kills every running copy of the program at path, waiting for each.
void EndProgramCopies(const std::string &path);

// The checked-in test data folder (tests/) and the build folder.
std::string SourceDir();
std::string BinaryDir();

} // namespace scada_test
