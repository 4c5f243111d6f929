// A users database with one logged-in user of the given rights, a virtual
// device with a word memory image and two word tags ("Cmd" at 1, "Aux" at 2)
// and a shown form for the writing controls' tests.
#pragma once

#include "../core/tags/TagTestPlant.h"

#include "../core/support/DataBaserDoubles.h"
#include "items/HWUsers.h"

#include <QTest>

#include <cstdint>
#include <cstring>
#include <string>

namespace writetest {

using namespace tagtest;

// 0x02 may write an ordinary tag, 0x08 may not.
constexpr int32_t MayWrite = 0x02;
constexpr int32_t MayNotWrite = 0x08;

struct Plant {
  explicit Plant(int32_t rights = MayWrite) {
    AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
    auto *user = AddSoftwareItem(plant, new TUserObject("Оператор"));
    user->SetRIGHTS(std::to_string(rights));
    plant.System->SetCurrentUser(user, false);
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*mem);
    tag = BindTag(plant, device, 1, DtWord, DtWord, "Cmd");
    aux = BindTag(plant, device, 2, DtWord, DtWord, "Aux");
    form.SetCreating(false);
    form.resize(200, 100);
  }
  // The device delivers v at address (a new image pass).
  void Put(int address, uint16_t v) {
    PutBytes(*mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*mem);
  }
  // A float tag's two words at address.
  void PutFloat(int address, float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    PutBytes(*mem, address * 2, {b[0], b[1], b[2], b[3]});
    TMemoryUpdate u(*mem);
  }
  void Quality(TTagQualities q) {
    mem->SetQuality(q);
    TMemoryUpdate u(*mem);
  }
  // The values the controls wrote since the last call, oldest first.
  std::vector<int> Written() {
    std::vector<int> out;
    for (const TMemWriteRecord &r : DrainRecords(*mem))
      out.push_back(static_cast<int>(r.Value));
    return out;
  }
  void Show() {
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *tag, *aux;
  TForm form;
};

} // namespace writetest
