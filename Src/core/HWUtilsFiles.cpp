/*
 * Finds the program's data, settings and log folders, writes time-stamped log lines, keeps the
 * WindowsProp.ini settings file and the dock layout files, and holds the framework's shared GUI
 * settings object and main window. Folder names come from the data directory under XDG_DATA_HOME
 * or HOME plus the program name, which SetProgramFileNameForStart can override before start.
 * StartHWUtilsFiles fills SettingsFolder and ProgramFolder and creates the folders; until then
 * CurrentSettingsFolder derives the same path on each call. The log file name is fixed on the
 * first write and emptied by ClearHWUtilsFilesTexts, while StopHWUtilsFiles frees the GUI object
 * and the ini file.
 */
#include "HWUtilsFiles.h"

#include "gui/Forms.h"

#include "gui/Graphics.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QFile>
#include <QToolTip>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

std::string SettingsFolder;
std::string ProgramFolder;
TGUIClass *GUIClass = nullptr;

namespace {

// The log works before the core's start and after its end, so its lock is a
// constant-initialised global rather than an object made at start.
std::mutex gLogLock;
std::string gLogFileName;
std::string gProgramNameOverride;
std::unique_ptr<TIniFile> gWindowsPropIni;

// Before StartHWUtilsFiles sets SettingsFolder, or after ClearHWUtilsFilesTexts empties it, the
// folder is derived again from the data directory and program name, so early callers get the same
// path.
std::string CurrentSettingsFolder() {
  if (!SettingsFolder.empty())
    return SettingsFolder;
  return MakeFolderNames(GetScadaDataDir(), GetProgramFileName()).SettingsFolder;
}

// Writes exactly two digits, tens then units: 24 gives "24", 7 gives "07", and a value of 100 or
// more keeps only its last two digits.
void AppendTwoDigits(std::string &out, int v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

} // namespace

// ------------------------------------------------------------------ folders

std::string GetScadaDataDir() {
  std::string base;
  const char *xdg = std::getenv("XDG_DATA_HOME");
  // An empty XDG_DATA_HOME counts as unset; with HOME=/home/u the result is
  // /home/u/.local/share/Scada/, and without HOME the base becomes /.local/share.
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  std::string dir = IncludeTrailingPathDelimiter(base) + "Scada/";
  os::ForceDirectories(dir);
  return dir;
}

std::string GetChartsFolder() {
  return CurrentSettingsFolder() + "Графики/";
}

std::string GetProgramFileName() {
  if (!gProgramNameOverride.empty())
    return gProgramNameOverride;
  // The executable's file name without folder or extension, so /opt/x/Viewer.bin gives "Viewer".
  return ChangeFileExt(ExtractFileName(os::ProgramFilePath()), "");
}

void SetProgramFileNameForStart(const std::string &name) {
  gProgramNameOverride = name;
}

TProgramFolders MakeFolderNames(const std::string &dataDir, const std::string &programName) {
  TProgramFolders f;
  // The log folder keeps the name as given while the settings folder trims it: name " Viewer"
  // under "/d/" logs to "/d/ Viewer/ Viewer.log" but keeps settings in "/d/Viewer/".
  f.LogFolder = dataDir + programName + "/";
  f.LogFileName = f.LogFolder + programName + ".log";
  f.SettingsFolder = dataDir + Trim(programName) + "/";
  return f;
}

// ---------------------------------------------------------------------- log

std::string FormatLogLine(const os::TLocalTime &stamp, const std::string &text, const void *data,
                          int length) {
  // An empty text yields a bare line break with no stamp and no data dump, even when data is
  // given.
  if (text.empty())
    return "\r\n";
  std::string line;
  // A text that is exactly "\r\n" goes out without a time stamp, but a data dump may still follow
  // it.
  if (text == "\r\n") {
    line = text;
  } else {
    line.reserve(text.size() + 24);
    AppendTwoDigits(line, stamp.Year % 100);
    line += '.';
    AppendTwoDigits(line, stamp.Month);
    line += '.';
    AppendTwoDigits(line, stamp.Day);
    line += ' ';
    AppendTwoDigits(line, stamp.Hour);
    line += ':';
    AppendTwoDigits(line, stamp.Minute);
    line += ':';
    AppendTwoDigits(line, stamp.Second);
    line += '.';
    // Only tenths of a second are written: MilliSecond 457 gives the digit 4, followed by a tab
    // and the text.
    line += static_cast<char>('0' + (stamp.MilliSecond / 100) % 10);
    line += '\t';
    line += text;
  }
  // After " BuffSize=<length>" and a new line indented by two tabs, each byte becomes two
  // upper-case hex digits and a space; bytes 0x0A 0xFF give "0A FF ". A length of zero or less
  // dumps no bytes.
  if (data) {
    line += " BuffSize=";
    line += std::to_string(length);
    line += "\r\n\t\t";
    static const char hex[] = "0123456789ABCDEF";
    const auto *p = static_cast<const unsigned char *>(data);
    for (int i = 0; i < length; ++i) {
      line += hex[p[i] >> 4];
      line += hex[p[i] & 15];
      line += ' ';
    }
  }
  line += "\r\n";
  return line;
}

void WriteLogData(const std::string &text, const void *data, int length) {
  try {
    // The lock covers both the one-time choice of the file name and the append, so writers on
    // different threads take turns.
    std::lock_guard<std::mutex> guard(gLogLock);
    // The name is chosen on the first write and kept until ClearHWUtilsFilesTexts empties it,
    // which lets the log work before StartHWUtilsFiles.
    if (gLogFileName.empty()) {
      TProgramFolders f = MakeFolderNames(GetScadaDataDir(), GetProgramFileName());
      os::ForceDirectories(f.LogFolder);
      gLogFileName = f.LogFileName;
    }
    std::string line = FormatLogLine(os::LocalNow(), text, data, length);
    if (!os::AppendToFile(gLogFileName, line)) {
      // The folder may have gone with the file; one more try, then the line is lost.
      os::ForceDirectories(ExtractFilePath(gLogFileName));
      os::AppendToFile(gLogFileName, line);
    }
  } catch (...) {
    // The log never raises to its caller.
  }
}

void WriteLog(const std::string &text) {
  WriteLogData(text, nullptr, 0);
}

std::string GetStackTraceText() {
  return os::StackTraceText();
}

void WriteLogWithStack(const std::string &text) {
  // Every line of the stack text is indented by two tabs under the message, the same layout as a
  // data dump.
  WriteLog(text + "\r\n\t\t" + StringReplaceAll(GetStackTraceText(), "\r\n", "\r\n\t\t"));
}

std::string GetLogFileName() {
  std::lock_guard<std::mutex> guard(gLogLock);
  return gLogFileName;
}

// ----------------------------------------------------------- WindowsProp.ini

void EnsureWindowsPropFile(const std::string &path) {
  // A file of a few bytes holds no settings worth keeping.
  if (os::FileSize(path) > 4)
    return;
  // Only a file of 4 bytes or less is refilled from the built-in text; unlike the log, a failure
  // here throws to the caller.
  QFile res(QStringLiteral(":/rcdata/WindowsProp"));
  if (!res.open(QIODevice::ReadOnly))
    throw EFOpenError("Cannot open the built-in text WindowsProp");
  QByteArray text = res.readAll();
  std::string error;
  if (!os::AtomicWriteFile(path, std::string_view(text.constData(), text.size()), &error))
    throw EFCreateError("Cannot create file \"" + path + "\" (" + error + ")");
}

TIniFile *GetWindowsPropIni() {
  // Made on first use, which may come from any thread (tags read the sound
  // base folder from it).
  static std::mutex creating;
  // One thread at a time may build the ini; later callers get the same object until
  // StopHWUtilsFiles resets it, after which the next call builds a new one.
  std::lock_guard<std::mutex> g(creating);
  if (gWindowsPropIni)
    return gWindowsPropIni.get();
  std::string folder = CurrentSettingsFolder();
  os::ForceDirectories(folder);
  std::string path = folder + "WindowsProp.ini";
  EnsureWindowsPropFile(path);
  gWindowsPropIni = std::make_unique<TIniFile>(path);
  return gWindowsPropIni.get();
}

// --------------------------------------------------------------- dock files

namespace {
// One letter per panel index 0 to 4 (left, top, right, bottom, centre); index 2 gives
// "WindowsDock.R".
const char kDockLetters[] = "LTRBC";

// The built-in layouts of the left, top, right and bottom panels; the centre
// panel has none and starts from an empty file.
std::string DockDefault(int index) {
  if (index < 0 || index > 3)
    return {};
  QFile res(QStringLiteral(":/rcdata/WindowsDock") + QChar(kDockLetters[index]));
  if (!res.open(QIODevice::ReadOnly))
    return {};
  QByteArray text = res.readAll();
  return std::string(text.constData(), size_t(text.size()));
}
} // namespace

TDockFileStream::TDockFileStream(int index) : THandleStream(-1), FIndex(index) {
  if (index < 0 || index > 4)
    throw EScadaError("TDockFileStream: dock panel index " + std::to_string(index) +
                      " out of range");
  std::string folder = CurrentSettingsFolder();
  FFileName = folder + "WindowsDock." + kDockLetters[index];
  os::ForceDirectories(folder);
  // A missing file, or one of 4 bytes or less, is written with the built-in layout (empty for the
  // centre panel), so a fresh settings folder starts from the defaults.
  if (!(os::FileExists(FFileName) && os::FileSize(FFileName) > 4))
    os::AtomicWriteFile(FFileName, DockDefault(index));
  // The open is tried first with false and then with true; only when both fail does the
  // constructor throw.
  FHandle = os::OpenReadWrite(FFileName, false);
  if (FHandle < 0)
    FHandle = os::OpenReadWrite(FFileName, true);
  if (FHandle < 0)
    throw EFCreateError("Cannot create file \"" + FFileName + "\"");
}

TDockFileStream::~TDockFileStream() {
  CloseFile();
}

int64_t TDockFileStream::Read(void *buffer, int64_t count) {
  int64_t n = 0;
  if (count > 0 && FHandle >= 0)
    n = THandleStream::Read(buffer, count);
  if (n < 0)
    n = 0;
  // A nonzero request that yields nothing, including on a closed handle or at end of file, zeroes
  // the buffer and throws EReadError instead of returning 0.
  if (n == 0 && count > 0) {
    std::memset(buffer, 0, static_cast<size_t>(count));
    throw EReadError("TDockFileStream.Read error");
  }
  return n;
}

void TDockFileStream::CloseFile() {
  if (FHandle >= 0)
    os::CloseHandle(FHandle);
  FHandle = -1;
}

// Unlike the constructor, a failed reopen leaves FHandle at -1 without throwing; the next Read
// then throws.
void TDockFileStream::Reopen() {
  CloseFile();
  FHandle = os::OpenReadWrite(FFileName, false);
  if (FHandle < 0)
    FHandle = os::OpenReadWrite(FFileName, true);
}

// ----------------------------------------------------------------- TGUIClass

TGUIClass::TGUIClass() {
  // Defaults first, then LoadFromIni replaces whatever the ini holds; building the object reads
  // WindowsProp.ini and creates it if needed.
  SetFont("Tahoma", 12, false);
  UpdateInterval = 1000;
  LoadFromIni(GetWindowsPropIni());
}

TGUIClass::~TGUIClass() = default;

void TGUIClass::SetFont(const QFont &f) {
  FFont = f;
  FontChanged();
}

void TGUIClass::SetFont(const std::string &name, int size, bool bold) {
  FFontName = name;
  // FFontName keeps the name as asked, so a later LoadFromIni falls back to it rather than to the
  // family the font resolved to.
  QFont f = MakeFont(QString::fromStdString(name), size);
  f.setBold(bold);
  SetFont(f);
}

void TGUIClass::LoadFromIni(TIniFile *ini) {
  if (!ini)
    return;
  UpdateInterval = ini->ReadInteger("Settings", "UpdateInterval", UpdateInterval);
  // Each key that is missing keeps the current value.
  std::string name = ini->ReadString("GUI", "FontName", FFontName);
  int size = ini->ReadInteger("GUI", "FontSize", FFont.pointSize());
  if (size <= 0) // a size Qt cannot take keeps the current one
    size = FFont.pointSize();
  bool bold = ini->ReadBool("GUI", "FontBold", FFont.bold());
  SetFont(name, size, bold);
}

void TGUIClass::FontChanged() {
  if (IsInsideIDE())
    return;
  // The tool-tip font is set only under a full QApplication, not a bare core application.
  if (qobject_cast<QApplication *>(QCoreApplication::instance()))
    QToolTip::setFont(FFont);
  if (QWidget *w = ApplicationMainWindow())
    w->setFont(FFont);
}

bool IsInsideIDE() {
  return false;
}

// ------------------------------------------------------------- main window

static QPointer<QWidget> &MainWindowPointer() {
  static QPointer<QWidget> p;
  return p;
}

// One main window for the whole framework: the form list's main form when
// there is one, otherwise a plain widget the program named.
QWidget *ApplicationMainWindow() {
  // The form list's main form wins over the widget set here, and QPointer returns nullptr once
  // that widget is destroyed.
  if (TForm *f = MainForm())
    return f;
  return MainWindowPointer().data();
}

void SetApplicationMainWindow(QWidget *w) {
  MainWindowPointer() = w;
  // A widget that is not a TForm passes nullptr to SetMainForm.
  SetMainForm(dynamic_cast<TForm *>(w));
}

// -------------------------------------------------------------- start, end

void StartHWUtilsFiles() {
  ProgramFolder = ExtractFilePath(os::ProgramFilePath());
  TProgramFolders f = MakeFolderNames(GetScadaDataDir(), GetProgramFileName());
  SettingsFolder = f.SettingsFolder;
  os::ForceDirectories(SettingsFolder);
  os::ForceDirectories(GetChartsFolder());
}

void StartGUIClass() {
  if (!GUIClass)
    GUIClass = new TGUIClass();
}

void StopHWUtilsFiles() {
  // GUIClass is cleared before the delete so code run by the destructor finds no object; the ini
  // is freed afterwards because TGUIClass loaded from it.
  TGUIClass *g = GUIClass;
  GUIClass = nullptr;
  delete g;
  gWindowsPropIni.reset();
}

void ClearHWUtilsFilesTexts() {
  SettingsFolder.clear();
  ProgramFolder.clear();
  // Only the log name needs the lock, since WriteLogData may run on other threads; the next write
  // chooses the file name again.
  std::lock_guard<std::mutex> guard(gLogLock);
  gLogFileName.clear();
}

bool THourlyLogGate::Due(int64_t key, uint64_t nowMs) {
  constexpr uint64_t kHourMs = 3600 * 1000;
  std::lock_guard<std::mutex> g(FLock);
  // The first call for a key stores now and returns true; later calls return true only once
  // 3,600,000 ms have passed since the last true, which restarts the hour: true at 0, false at
  // 3,599,999, true at 3,600,000.
  auto [it, first] = FLast.try_emplace(key, nowMs);
  if (first)
    return true;
  if (nowMs - it->second < kHourMs)
    return false;
  it->second = nowMs;
  return true;
}
