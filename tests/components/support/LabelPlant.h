// A virtual device with three tags for the label tests ("A" and "Own" words,
// "R" a float over two words) and a label on a finished form.
#pragma once

#include "../core/tags/TagTestPlant.h"

#include "gui/Forms.h"
#include "text/SLabel.h"

#include <cstring>
#include <memory>

namespace labeltest {

using namespace tagtest;

struct Plant {
  Plant() {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 16);
    MakeGood(*mem);
    value = BindTag(plant, device, 0, DtWord, DtWord, "A");
    own = BindTag(plant, device, 1, DtWord, DtWord, "Own");
    real = BindTag(plant, device, 2, DtFloat, DtFloat, "R");
    form.SetCreating(false);
    form.resize(300, 200);
  }
  void Put(int address, uint16_t v) {
    PutBytes(*mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*mem);
  }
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
  TTagPlant plant;
  TForm form;
  TImageDevice *device;
  TMemory *mem;
  TTag *value, *own, *real;
};

// A label at (10, 10) on the plant's form.
inline std::unique_ptr<TScadaLabel> Label(Plant &p) {
  auto l = std::make_unique<TScadaLabel>(&p.form);
  l->setGeometry(10, 10, 60, 20);
  return l;
}

} // namespace labeltest
