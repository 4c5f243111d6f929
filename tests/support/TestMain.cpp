// The one main of every test program: a private HOME/XDG tree, then the
// framework's start sequence, the tests, and the shutdown sequence.
#include "NoticeChecks.h"
#include "TestEnv.h"

#include <QApplication>
#include <filesystem>
#include <gtest/gtest.h>

#include SCADA_TEST_UNITS_HEADER

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  scada_test::PrepareEnvironment(SCADA_TEST_LABEL);
  int rc;
  {
    QApplication app(argc, argv);
    SCADA_TEST_START();
#ifdef SCADA_TEST_NOTICE_CHECKS
    scada_test::InstallNoticeChecks();
#endif
    rc = RUN_ALL_TESTS();
    if (scada_test::NoticeChecksFailed())
      rc = 1;
    SCADA_TEST_STOP();
  }
  std::error_code ec;
  if (!getenv("SCADA_TEST_KEEP"))
    std::filesystem::remove_all(scada_test::TestRoot(), ec);
  return rc;
}
