// The notice checks that the item-tree test programs run after every test:
// the notice index of every live system device must match what its items
// hold, and in the differential mode (SCADA_NOTICE_DIFFERENTIAL=1) every
// item that acted on a sink notice must have been among the recipients the
// index collected. A test program that fails a check exits with an error.
#pragma once

#include <gtest/gtest.h>

namespace scada_test {

// Installs the check after every test (the test main does it when the
// program is built with SCADA_TEST_NOTICE_CHECKS).
void InstallNoticeChecks();
// Whether a check failed so far.
bool NoticeChecksFailed();
// The same checks for a test to call itself; failures are test failures.
void ExpectNoticeIndexesConsistent();

} // namespace scada_test
