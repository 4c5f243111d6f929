// The runtime main window's commands for other windows: server page
// addresses opened through a recording xdg-open on PATH, a refused address,
// and the proposed screenshot name.
#include "../../core/tags/TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "runtime/RuntimeMainForm.h"
#include "rtl/SysUtils.h"

#include <QFile>
#include <QTest>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

TEST(MainFormCommandsPure, ServerPageAddresses) {
  const struct {
    const char *Path, *Want;
  } cases[] = {{"/plan.html", "http://h/plan.html"},
               {"R/plan.html", "http://h/P/www/plan.html"},
               {"plan.html", "http://h/P/plan.html"},
               {"Rplan.html", "http://h/P/Rplan.html"}};
  for (const auto &c : cases)
    EXPECT_EQ(ServerPageUrl(c.Path, "http://h", "P"), c.Want) << c.Path;
}

TEST(MainFormCommandsPure, ScreenshotNameDropsForbiddenCharacters) {
  const TDateTime t = EncodeDate(2024, 1, 31) + EncodeTime(8, 15, 30, 0);
  EXPECT_EQ(ScreenshotBaseName("A/B:C", t), "A_B_C 240131_0815");
  EXPECT_EQ(ScreenshotBaseName("a\\b*c?d<e>f\"g|h", t), "a_b_c_d_e_f_g_h 240131_0815");
}

TEST(MainFormCommands, ServerPagesOpenWithTheDesktopOpener) {
  tagtest::TTagPlant plant;
  QTemporaryDir bin;
  const QString record = bin.filePath("urls");
  QFile script(bin.filePath("xdg-open"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(("#!/bin/sh\necho \"$@\" >> '" + record + "'\n").toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path().toStdString() + ":" + oldPath).c_str(), 1);
  {
    TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
    const std::string base = plant.System->GetDataBaseURL();
    const std::string plantName = GetFactoryName();
    form->OpenServerPage("/plan.html");
    form->OpenServerPage("R/plan.html");
    form->OpenServerPage("plan.html");
    form->OpenUrl("-h");
    const std::string want =
        base + "/plan.html\n" + base + "/" + plantName + "/www/plan.html\n" + base + "/" +
        plantName + "/plan.html\n";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return scada_test::ReadFileBytes(record.toStdString()).size() >= want.size(); },
        5000));
    QTest::qWait(200); // a refused address would come after them
    EXPECT_EQ(scada_test::ReadFileBytes(record.toStdString()), want);
    EXPECT_NE(scada_test::ReadFileBytes(GetLogFileName()).find("отчет, url=" + base + "/plan.html"),
              std::string::npos);
    form->SetCloseRequested(true);
    delete form;
  }
  setenv("PATH", oldPath.c_str(), 1);
}
