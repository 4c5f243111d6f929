/*
 * Listens to a four-channel recorder on its parent serial port and turns each text line into
 * channel values and float memory items. Each update pass reads the waiting bytes into FBuffer and
 * hands every line ended by CR LF to TakeLine, which fills one channel and its five items.
 * SilenceCheck then resets the memory and every channel on a bad line or a silence past Timeout.
 * The first line after Start or a reset only resynchronises, since it may be the tail of a line.
 */
#include "recorder/HWProMTec.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "serial/HWSerialPorts.h"

#include <bit>
#include <stdexcept>

SCADA_DEFINE_HWITEM_CLASS(THWProMTecDevice, THWDevice)

// ------------------------------------------------------------- TPMTChanel
TPMTChanel::TPMTChanel(int number, QObject *parent) : QObject(parent), FNumber(number) {
  Reset();
}

double TPMTChanel::ResetValue() {
  return std::bit_cast<double>(uint64_t(0xFFF8000000000000ull));
}

void TPMTChanel::Reset() {
  const double nan = ResetValue();
  std::lock_guard lock(FLock);
  FValues.Bx = FValues.Phase = FValues.Phase_comp = FValues.Temperature = FValues.D_attenuation =
      nan;
}

void TPMTChanel::Store(const TValues &values) {
  std::lock_guard lock(FLock);
  FValues = values;
}

TPMTChanel::TValues TPMTChanel::Snapshot() const {
  std::lock_guard lock(FLock);
  return FValues;
}

// ------------------------------------------------------- THWProMTecDevice
THWProMTecDevice::THWProMTecDevice(const std::string &name, THWItemClass cls)
    : THWDevice(name, cls ? cls : &StaticClass()) {
  // Four channels of five floats make the twenty items.
  FMemory.reset(
      TMemory::CreateLittleEndian(ScadaSets::MemoryObject, ScadaEnums::memFloat, 20, 20));
  FMemory->SetOwnerDevice(this);
  for (int i = 0; i < 4; ++i)
    FChanels[i] = new TPMTChanel(i + 1);
  SetMinUpdatePeriod(100);
}

THWProMTecDevice::~THWProMTecDevice() {
  for (TPMTChanel *c : FChanels)
    delete c;
}

std::string THWProMTecDevice::DefaultName(THWItemClass, int32_t id) {
  return "Pro-M-Tec_" + std::to_string(id);
}

std::string THWProMTecDevice::ClassDescription(THWItemClass) {
  return "Регистратор Pro-M-Tec";
}

bool THWProMTecDevice::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool THWProMTecDevice::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // The parent must be a class derived from TSerialPort, not TSerialPort itself.
  return parentClass && parentClass->InheritsFrom(&TSerialPort::StaticClass()) &&
         parentClass != &TSerialPort::StaticClass();
}

int THWProMTecDevice::GetImageIndex() {
  return 94;
}

std::string THWProMTecDevice::GetStatusText(TVDevice *, int32_t code) {
  switch (code) {
  case 0:
    return "OK";
  case 1:
    return "No connection";
  default:
    return {};
  }
}

void THWProMTecDevice::Init() {
  // FPort stays null when the parent is not a serial port; update then reads nothing, and
  // SilenceCheck reports the silence once Timeout passes.
  FPort = dynamic_cast<TSerialPort *>(Parent());
  FMemory->InvalidateBlocks();
  THWDevice::Init();
}

void THWProMTecDevice::Start() {
  if (FPort)
    FPort->Purge();
  FLastLine = SystemTickMs();
  FSynchronised.store(false);
  FBuffer.clear();
  SetStatus(1);
  FReopenCountdown = 3;
  THWDevice::Start();
}

TDateTime THWProMTecDevice::Now() const {
  // The nearest system device among the ancestors gives the time, then the current system root,
  // then local time.
  for (THWItem *p = Parent(); p; p = p->Parent())
    if (auto *sys = dynamic_cast<TSystemDevice *>(p))
      return sys->GetCurrentTime();
  if (auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot()))
    return sys->GetCurrentTime();
  return SystemLocalNow();
}

void THWProMTecDevice::StoreToMemory(const TPMTChanel &chanel) {
  const TPMTChanel::TValues v = chanel.Snapshot();
  // Items follow the order Bx, D_attenuation, Phase, Phase_comp, Temperature, with doubles cut to
  // float; channel 3 fills items 10 to 14.
  const int base = 5 * (chanel.Number() - 1);
  TMemoryUpdate update(*FMemory);
  FMemory->SetFloat(base, static_cast<float>(v.Bx));
  FMemory->SetFloat(base + 1, static_cast<float>(v.D_attenuation));
  FMemory->SetFloat(base + 2, static_cast<float>(v.Phase));
  FMemory->SetFloat(base + 3, static_cast<float>(v.Phase_comp));
  FMemory->SetFloat(base + 4, static_cast<float>(v.Temperature));
  FMemory->SetQuality(Q_GOOD);
}

bool THWProMTecDevice::TakeLine(const std::string &line) {
  bool good = true;
  // A line taken before synchronisation may have started before reading began, so it is not parsed
  // and only sets the stream in step.
  if (FSynchronised.load()) {
    if (LogEnabled())
      WriteLog(ClassName() + ": " + line);
    try {
      const std::vector<std::string> f = SplitString(line, ";");
      // Ten fields split at ";": the channel number first, Bx, D_attenuation, Phase_comp and
      // Temperature at fields 3 to 6, and Phase at 8. The CR LF stays in the tenth field, which is
      // not parsed.
      if (f.size() != 10)
        good = false;
      else {
        const int n = StrToInt(f[0]);
        if (n < 1 || n > 4)
          throw std::runtime_error(Format("Invalid channel index=%d", n));
        TPMTChanel::TValues v;
        v.Bx = StrToFloat(f[3]);
        v.D_attenuation = StrToFloat(f[4]);
        v.Phase_comp = StrToFloat(f[5]);
        v.Temperature = StrToFloat(f[6]);
        v.Phase = StrToFloat(f[8]);
        v.Time = Now();
        FChanels[n - 1]->Store(v);
        StoreToMemory(*FChanels[n - 1]);
        FReceiveCount.fetch_add(1);
      }
    } catch (const std::exception &e) {
      good = false;
      if (LogEnabled())
        WriteLog(ClassName() + ": " + (*e.what() ? e.what() : "Exception"));
    }
  }
  // Even a bad line refreshes the silence timer and sets status 0; update still passes bad to
  // SilenceCheck, which resets everything.
  FSynchronised.store(true);
  FLastLine = SystemTickMs();
  SetStatus(0);
  return good;
}

void THWProMTecDevice::SilenceCheck(bool bad) {
  if (!bad && SystemTickMs() - FLastLine <= int64_t(Timeout()))
    return;
  if (FPort)
    FPort->Purge();
  {
    TMemoryUpdate update(*FMemory);
    FMemory->SetQuality(Q_BAD);
  }
  for (TPMTChanel *c : FChanels)
    c->Reset();
  FSynchronised.store(false);
  SetStatus(1);
  FErrorCount.fetch_add(1);
  // The countdown starts at 3, so the port is reopened on every third failing pass.
  if (--FReopenCountdown <= 0) {
    FReopenCountdown = 3;
    if (FPort)
      FPort->Reopen();
  }
  if (LogEnabled())
    WriteLog(ClassName() + ": No connection");
}

void THWProMTecDevice::update() {
  bool bad = false;
  try {
    if (Simulate())
      SimulateStep();
    else if (FPort) {
      char chunk[256];
      // A line fed without pause must still let the pass end.
      int budget = 8 * BufferSize;
      for (int avail; budget > 0 && (avail = FPort->BytesAvailable()) > 0;) {
        const int n = FPort->Read(chunk, std::min<int>(avail, sizeof chunk));
        if (n <= 0)
          break;
        budget -= n;
        for (int i = 0; i < n; ++i) {
          FBuffer.push_back(chunk[i]);
          const size_t len = FBuffer.size();
          // A line is taken as soon as its CR LF came, so lines sent back
          // to back never glue together.
          if (len > 10 && FBuffer[len - 2] == '\r' && FBuffer[len - 1] == '\n') {
            if (!TakeLine(FBuffer))
              bad = true;
            FBuffer.clear();
          } else if (len >= size_t(BufferSize)) {
            FBuffer.clear();
            FPort->Purge();
            break;
          }
        }
      }
    }
  } catch (const std::exception &e) {
    bad = true;
    if (LogEnabled())
      WriteLog(ClassName() + ": " + (*e.what() ? e.what() : "Exception"));
  }
  SilenceCheck(bad);
  THWDevice::update();
}

void RegisterProMTecClasses() {
  RegisterHWClass(&THWProMTecDevice::StaticClass());
}
