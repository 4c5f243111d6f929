/*
 * Looks up the named user in the current system root's users database, checks the password, and on
 * success makes that user current.
 */
#include "login/CommandLineLogin.h"

#include "db/HWUsersDB.h"
#include "engine/HWSystemDevice.h"
#include "items/HWUsers.h"

bool CommandLineLogin(const std::string &user, const std::string &password) {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  if (!sys)
    return false;
  auto *db = dynamic_cast<THWUsersDataBaser *>(sys->FindUsersDataBaser(false));
  TUserObject *known = db ? db->FindUserByName(user) : nullptr;
  bool ok = false;
  if (known) {
    try {
      ok = known->CheckPassword(password, false);
    } catch (const std::exception &) {
      ok = false; // rights that are no number
    }
  }
  // A missing system root returns before any log-off; every later failure, such as no database, an
  // unknown name or a wrong password, logs off any current user.
  if (!ok) {
    if (sys->GetCurrentUser())
      sys->SetCurrentUser(nullptr, false);
    return false;
  }
  sys->SetCurrentUser(known, false);
  return true;
}
