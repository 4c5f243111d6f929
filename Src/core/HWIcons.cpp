#include "HWIcons.h"

#include "ImgListUnit.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <algorithm>
#include <mutex>

// The icon behind every index. Indexes that item classes and commands report
// (the comments name them) get a fitting icon; the others, which no class of
// this system uses yet, get distinct icons so that no index shows twice by
// accident.
const std::vector<std::string> &CfgIconNames16() {
  // This is a function-local static, built on the first call and kept for the rest of the program.
  // The position is the index, so entries may only be changed in place or appended. Inserting or
  // removing one shifts every later index that classes report. Names may repeat, as the notice and
  // error icons do for three tag kinds.
  static const std::vector<std::string> names = {
      "places/folder",                      // 0 folder (closed)
      "places/folder-open",                 // 1 folder (open)
      "own:scales",                         // 2 weighing device
      "devices/computer",                   // 3 system device
      "places/network-server",              // 4 server
      "places/network-workgroup",           // 5 network
      "devices/drive-harddisk",             // 6 storage
      "devices/network-card",               // 7 fieldbus port
      "devices/cpu",                        // 8 controller
      "actions/tag",                        // 9 tag
      "own:tag-guarded",                    // 10 tag, first security level
      "actions/edit-rename",                // 11 associated label
      "places/folder-database",             // 12 database
      "mimetypes/application-sql",          // 13 database query
      "devices/media-flash",                // 14
      "devices/drive-removable-media",      // 15
      "devices/audio-card",                 // 16
      "devices/video-display",              // 17
      "devices/printer",                    // 18
      "devices/input-keyboard",             // 19
      "devices/input-mouse",                // 20
      "devices/scanner",                    // 21
      "devices/phone",                      // 22
      "devices/smartphone",                 // 23
      "devices/battery",                    // 24
      "devices/camera-web",                 // 25
      "devices/network-wireless",           // 26
      "devices/computer-laptop",            // 27
      "devices/media-optical",              // 28
      "devices/drive-optical",              // 29
      "devices/multimedia-player",          // 30
      "devices/input-gaming",               // 31
      "places/folder-network",              // 32
      "places/folder-chart",                // 33
      "places/folder-locked",               // 34
      "places/folder-text",                 // 35
      "own:tag-secret",                     // 36 tag, second security level
      "places/folder-important",            // 37
      "places/folder-script",               // 38
      "places/folder-build",                // 39
      "places/folder-cloud",                // 40
      "places/folder-templates",            // 41
      "places/folder-image",                // 42
      "places/folder-recent",               // 43
      "places/folder-activities",           // 44
      "mimetypes/text-x-generic",           // 45
      "mimetypes/text-x-csrc",              // 46
      "mimetypes/application-x-sharedlib",  // 47
      "mimetypes/audio-x-generic",          // 48
      "mimetypes/image-x-generic",          // 49
      "mimetypes/text-html",                // 50
      "mimetypes/application-pdf",          // 51
      "mimetypes/x-office-spreadsheet",     // 52
      "mimetypes/text-csv",                 // 53
      "mimetypes/application-x-executable", // 54
      "apps/utilities-terminal",            // 55
      "apps/accessories-calculator",        // 56
      "apps/internet-web-browser",          // 57
      "status/dialog-information",          // 58 tag, notice
      "status/dialog-error",                // 59 tag, error alarm
      "status/dialog-information",          // 60 guarded tag, notice
      "status/dialog-error",                // 61 guarded tag, error alarm
      "status/dialog-information",          // 62 secret tag, notice
      "status/dialog-error",                // 63 secret tag, error alarm
      "apps/preferences-system",            // 64 virtual device
      "actions/code-function",              // 65 program
      "mimetypes/text-x-script",            // 66 program unit
      "actions/code-context",               // 67
      "actions/code-class",                 // 68
      "actions/user",                       // 69 user
      "actions/group",                      // 70 user group
      "actions/code-block",                 // 71
      "devices/network-wired",              // 72 Modbus port
      "devices/network-wired",              // 73 serial port of scales
      "status/security-high",               // 74 rights
      "actions/view-process-users",         // 75
      "actions/link",                       // 76 link
      "apps/utilities-system-monitor",      // 77 simulator
      "status/security-medium",             // 78
      "actions/im-user",                    // 79 user reference
      "actions/system-users",               // 80 application entry
      "status/security-low",                // 81
      "actions/lock",                       // 82
      "actions/unlock",                     // 83
      "actions/chronometer",                // 84
      "actions/view-calendar",              // 85
      "actions/view-time-schedule",         // 86
      "actions/mail-send",                  // 87
      "actions/mail-message-new",           // 88
      "actions/flag-red",                   // 89
      "actions/flag-green",                 // 90
      "actions/flag-yellow",                // 91
      "actions/flag",                       // 92
      "actions/bookmarks",                  // 93
      "devices/cpu",                        // 94 instrument
      "actions/view-history",               // 95
      "status/dialog-warning",              // 96 tag, warning alarm
      "actions/view-media-equalizer",       // 97
      "actions/office-chart-bar",           // 98
      "actions/office-chart-pie",           // 99
      "actions/office-chart-area",          // 100
      "actions/games-config-options",       // 101 manual control root
      "actions/view-list-details",          // 102 recipes root
      "actions/draw-text",                  // 103 associated labels root
      "actions/office-chart-line",          // 104 trends root
      "actions/view-statistics",            // 105
      "actions/configure",                  // 106
      "actions/document-properties",        // 107
      "actions/view-list-tree",             // 108
      "actions/view-grid",                  // 109
      "actions/table",                      // 110
      "actions/insert-table",               // 111
      "actions/measure",                    // 112
      "actions/tools-wizard",               // 113
      "actions/view-task",                  // 114
      "actions/view-filter",                // 115
      "actions/view-sort",                  // 116
      "actions/format-list-ordered",        // 117
      "actions/speaker",                    // 118
      "actions/player-volume",              // 119
      "actions/kt-speed-limits",            // 120
      "actions/quickopen",                  // 121
      "actions/office-report",              // 122
      "actions/debug-run",                  // 123
      "actions/debug-step-over",            // 124
      "actions/tools-report-bug",           // 125
      "devices/cpu",                        // 126 PLC
      "mimetypes/application-sql",          // 127 PLC data block
      "actions/document-import",            // 128
      "actions/document-export",            // 129
      "actions/run-build",                  // 130
      "actions/edit-find",                  // 131
      "actions/view-refresh",               // 132
      "actions/document-edit",              // 133
      "actions/edit-clear",                 // 134
      "actions/help-about",                 // 135
      "actions/view-calendar-tasks",        // 136
      "actions/view-pim-tasks",             // 137
      "actions/labplot-xy-curve",           // 138
      "actions/object-locked",              // 139
      "actions/object-unlocked",            // 140
      "actions/settings-configure",         // 141
      "actions/view-choose",                // 142
      "actions/arrow-up",                   // 143
      "actions/arrow-down",                 // 144
      "actions/go-up",                      // 145
      "actions/go-down",                    // 146
      "actions/go-next",                    // 147
      "actions/go-previous",                // 148
      "actions/list-add",                   // 149
      "actions/list-remove",                // 150
      "actions/media-playback-start",       // 151
      "actions/media-playback-stop",        // 152
      "actions/media-playback-pause",       // 153
      "actions/system-reboot",              // 154
      "actions/system-shutdown",            // 155
      "actions/system-log-out",             // 156
      "actions/zoom-in",                    // 157
      "actions/zoom-out",                   // 158
      "actions/document-new",               // 159
      "actions/document-open",              // 160
      "actions/document-save",              // 161
      "actions/edit-copy",                  // 162
      "actions/edit-paste",                 // 163
      "actions/edit-cut",                   // 164
      "actions/edit-delete",                // 165
      "actions/window-new",                 // 166
      "actions/window-duplicate",           // 167
      "actions/view-fullscreen",            // 168
      "actions/edit-select-all",            // 169
      "actions/dialog-ok-apply",            // 170
      "actions/help-whatsthis",             // 171
      "actions/help-contents",              // 172
      "actions/document-print",             // 173
      "actions/view-split-left-right",      // 174
      "actions/view-split-top-bottom",      // 175
      "actions/format-justify-fill",        // 176
      "actions/irc-voice",                  // 177
      "actions/view-calendar-day",          // 178
      "actions/appointment-new",            // 179
      "actions/bookmark-new",               // 180
      "actions/contact-new",                // 181
      "actions/folder-new",                 // 182
      "actions/document-close",             // 183
      "actions/document-send",              // 184
      "actions/document-share",             // 185
      "actions/edit-find-replace",          // 186
      "actions/view-preview",               // 187
      "actions/view-list-icons",            // 188
      "actions/view-list-text",             // 189
      "actions/media-record",               // 190
      "actions/media-repeat-all",           // 191
  };
  // The reference stays valid until the program exits, so callers may keep it.
  return names;
}

// This table is a separate index space: its indexes 0..95 bear no relation to the first table's,
// though many names recur. The same rules hold: the position is the index, and "own:" and
// "<category>/<icon>" names resolve the same way through IconFile.
const std::vector<std::string> &CfgIconNames24() {
  static const std::vector<std::string> names = {
      "places/folder",                 // 0
      "actions/flag-red",              // 1
      "actions/view-time-schedule",    // 2
      "actions/arrow-up",              // 3
      "actions/arrow-down",            // 4
      "actions/system-users",          // 5
      "actions/view-calendar",         // 6
      "actions/view-list-tree",        // 7
      "actions/system-log-out",        // 8
      "actions/system-reboot",         // 9
      "actions/games-config-options",  // 10
      "actions/configure",             // 11
      "actions/office-chart-line",     // 12
      "status/dialog-information",     // 13
      "status/dialog-error",           // 14
      "actions/view-refresh",          // 15
      "actions/help-contents",         // 16
      "actions/quickopen",             // 17
      "actions/format-list-ordered",   // 18
      "status/dialog-warning",         // 19
      "mimetypes/text-x-generic",      // 20
      "actions/media-playback-start",  // 21
      "actions/media-playback-pause",  // 22
      "actions/media-playback-stop",   // 23
      "actions/media-skip-forward",    // 24
      "actions/media-skip-backward",   // 25
      "actions/document-new",          // 26
      "actions/document-open",         // 27
      "actions/document-save",         // 28
      "actions/document-save-as",      // 29
      "actions/document-print",        // 30
      "actions/edit-copy",             // 31
      "actions/edit-cut",              // 32
      "actions/edit-paste",            // 33
      "actions/edit-delete",           // 34
      "actions/edit-undo",             // 35
      "actions/document-import",       // 36
      "actions/document-export",       // 37
      "actions/edit-find",             // 38
      "actions/view-filter",           // 39
      "actions/debug-run",             // 40
      "apps/utilities-system-monitor", // 41
      "actions/go-up",                 // 42
      "actions/go-down",               // 43
      "actions/go-previous",           // 44
      "actions/go-next",               // 45
      "actions/list-add",              // 46
      "actions/list-remove",           // 47
      "actions/zoom-in",               // 48
      "actions/zoom-out",              // 49
      "actions/zoom-original",         // 50
      "actions/edit-redo",             // 51
      "actions/view-sort",             // 52
      "actions/window-new",            // 53
      "actions/view-fullscreen",       // 54
      "actions/window-duplicate",      // 55
      "actions/view-split-top-bottom", // 56
      "actions/view-split-left-right", // 57
      "actions/view-grid",             // 58
      "actions/window-close",          // 59
      "actions/window-minimize",       // 60
      "actions/window-maximize",       // 61
      "actions/application-exit",      // 62
      "actions/lock",                  // 63
      "actions/unlock",                // 64
      "actions/view-calendar-tasks",   // 65
      "actions/chronometer",           // 66
      "actions/mail-send",             // 67
      "actions/document-properties",   // 68
      "actions/edit-clear",            // 69
      "actions/office-report",         // 70
      "actions/view-statistics",       // 71
      "actions/office-chart-bar",      // 72
      "actions/office-chart-area",     // 73
      "actions/insert-table",          // 74
      "actions/table",                 // 75
      "actions/link",                  // 76
      "actions/bookmarks",             // 77
      "actions/flag-green",            // 78
      "apps/internet-web-browser",     // 79
      "actions/mail-message-new",      // 80
      "actions/user",                  // 81
      "actions/group",                 // 82
      "apps/accessories-calculator",   // 83
      "devices/input-keyboard",        // 84
      "actions/help-about",            // 85
      "actions/speaker",               // 86
      "actions/help-whatsthis",        // 87
      "actions/dialog-ok-apply",       // 88
      "actions/run-build",             // 89
      "actions/debug-step-over",       // 90
      "actions/tools-report-bug",      // 91
      "actions/view-task",             // 92
      "actions/measure",               // 93
      "actions/kt-speed-limits",       // 94
      "actions/player-volume",         // 95
  };
  return names;
}

static void InitCoreIcons() {
  // Registers the core_images resource, which a static library must do by name. IconFile runs this
  // through std::call_once, so it happens once, and only when an "own:" name is first resolved.
  Q_INIT_RESOURCE(core_images);
}

QString BreezeIconFolder() {
  // The lambda runs only on the first call. Its result, an empty one included, is kept for the
  // rest of the process, so a theme installed later is not seen.
  static const QString folder = [] {
    // The candidates are every generic data location's "icons/breeze" directory, in the order
    // QStandardPaths returns them, with the usual system path appended last as a fallback.
    QStringList candidates = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, "icons/breeze", QStandardPaths::LocateDirectory);
    candidates << "/usr/share/icons/breeze";
    // The first candidate that holds an index.theme file is taken as the theme root; a directory
    // without one is skipped.
    for (const QString &c : candidates)
      if (QFileInfo(c + "/index.theme").isFile())
        return QDir(c).absolutePath();
    // With no theme found, every "<category>/<icon>" name resolves to an empty path and only
    // "own:" icons render.
    return QString();
  }();
  return folder;
}

// Returns an empty string when nothing is found, so callers test isEmpty.
QString IconFile(const std::string &name, int size) {
  const QString n = QString::fromStdString(name);
  if (n.startsWith("own:")) {
    static std::once_flag once;
    std::call_once(once, InitCoreIcons);
    // The four prefix characters are cut off, so "own:scales" becomes ":/images/icons/scales.svg".
    // Size plays no part for these names, since the SVG is scaled when drawn.
    const QString file = ":/images/icons/" + n.mid(4) + ".svg";
    return QFileInfo::exists(file) ? file : QString();
  }
  const QString folder = BreezeIconFolder();
  const int slash = n.indexOf('/');
  // indexOf gives -1 when there is no slash and 0 for a leading one, so both "folder" and
  // "/folder" are rejected. Any name is rejected when no theme folder was found.
  if (folder.isEmpty() || slash <= 0)
    return {};
  // Only the first slash splits the name: "places/folder" gives the category "places" and the file
  // "folder.svg".
  const QString category = n.left(slash);
  const QString file = n.mid(slash + 1) + ".svg";
  // The theme's size folders of the category ("16", "22", ...; not "@2x").
  std::vector<int> sizes;
  // The listing also returns "." and ".." and names such as "22@2x". toInt fails on those, so only
  // plain numeric folders count, and the s > 0 test drops "0".
  for (const QString &entry : QDir(folder + "/" + category).entryList(QDir::Dirs)) {
    bool ok = false;
    const int s = entry.toInt(&ok);
    if (ok && s > 0)
      sizes.push_back(s);
  }
  // Ascending order, which both passes below rely on.
  std::sort(sizes.begin(), sizes.end());
  // The nearest size not below the wanted one is drawn for it; smaller ones
  // only when there is no larger.
  std::vector<int> order;
  // Sizes at or above the wanted one are tried first, smallest first, then the smaller ones,
  // largest first. With folders 16, 22, 32, 48 and size 24, the order is 32, 48, 22, 16. With size
  // 16 it is 16, 22, 32, 48, and with size 64 it is 48, 32, 22, 16.
  for (int s : sizes)
    if (s >= size)
      order.push_back(s);
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it)
    if (*it < size)
      order.push_back(*it);
  for (int s : order) {
    // The first arg fills %1 and %2, and the next two fill %3 and %4, giving for example
    // "<theme>/places/32/folder.svg".
    const QString path = QString("%1/%2/%3/%4").arg(folder, category).arg(s).arg(file);
    // A size folder may lack this icon; the loop then moves on to the next size in the order.
    if (QFileInfo::exists(path))
      return path;
  }
  // No size folder of the category holds the file.
  return {};
}

QImage RenderIcon(const std::string &name, int size) {
  // IconFile runs first even when size <= 0; its result is then dropped.
  const QString file = IconFile(name, size);
  if (file.isEmpty() || size <= 0)
    return {};
  QSvgRenderer renderer(file);
  // A file that exists but does not parse as SVG gives an empty image, as a missing file does.
  if (!renderer.isValid())
    return {};
  // The image is painted premultiplied and converted to plain ARGB32 on return, so callers get
  // non-premultiplied pixels.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // The image starts fully transparent, so whatever the SVG leaves unpainted has alpha 0 and
  // counts as transparent in the mask.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The drawing is scaled into the whole square, e.g. 0..16 on both axes for size 16.
  renderer.render(&p, QRectF(0, 0, size, size));
  // Painting ends before the image is converted and returned.
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Returns how many slots were replaced, and 0 for a null list.
int ApplyIconTable(TImageList *list, const std::vector<std::string> &names) {
  if (!list)
    return 0;
  // The icons are square, so a non-square list gets its smaller side, e.g. 16 for a 16x20 list.
  const int size = std::min(list->Width(), list->Height());
  // Only slots that both the list and the table have are touched. A list of 100 images with the
  // 192-name table updates slots 0..99, and table names past the list's count are ignored.
  const int count = std::min(list->Count(), static_cast<int>(names.size()));
  int replaced = 0;
  for (int i = 0; i < count; ++i) {
    const QImage icon = RenderIcon(names[static_cast<size_t>(i)], size);
    // A name that cannot be rendered leaves the slot's old image and is not counted.
    if (icon.isNull())
      continue;
    QImage mask(icon.size(), QImage::Format_Mono);
    // A two-colour mask: index 0 means opaque and index 1 transparent, as the colour comments say.
    mask.setColorCount(2);
    mask.setColor(0, qRgb(0, 0, 0));       // opaque
    mask.setColor(1, qRgb(255, 255, 255)); // transparent
    // The threshold is half alpha: a pixel with alpha 127 becomes 1 (transparent) and one with 128
    // becomes 0 (opaque). Soft antialiased edges are therefore cut to a hard outline in the mask,
    // while the image keeps its alpha.
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x)
        mask.setPixel(x, y, qAlpha(icon.pixel(x, y)) < 128 ? 1 : 0);
    list->Replace(i, icon, mask);
    ++replaced;
  }
  // Callers can compare this with the table's size to see how many names resolved.
  return replaced;
}
