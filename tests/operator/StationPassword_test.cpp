// The station client's password holder is filled after a login through the
// device hook the operator units install, for the user then logged in.
#include "engine/HWSystemDevice.h"
#include "items/HWUsers.h"
#include "runtime/RuntimeMainForm.h"
#include "station/HWClientSock.h"

#include <gtest/gtest.h>

TEST(StationPassword, TheLoginHookKeepsThePasswordForTheUserLoggedIn) {
  ASSERT_TRUE(DeviceHooks().StationPassword);
  TSystemDevice sys("Client");
  THWItem *const previous = GetCurrentSysRoot();
  SetCurrentSysRoot(&sys);
  TUserObject user("oper");
  sys.SetCurrentUser(&user, false);
  DeviceHooks().StationPassword("typed-secret");
  EXPECT_EQ(StationLoginPassword("oper"), "typed-secret");
  EXPECT_EQ(StationLoginPassword("other"), "");
  // Called with nobody logged in, it keeps nothing.
  sys.SetCurrentUser(nullptr, false);
  DeviceHooks().StationPassword("other-secret");
  EXPECT_EQ(StationLoginPassword("oper"), "");
  EXPECT_EQ(StationLoginPassword(""), "");
  SetCurrentSysRoot(previous);
}
