// The launcher: settings file, windows and message loop live in RunLauncher.
#include "launcher/LauncherMainForm.h"

int main(int argc, char **argv) {
  return RunLauncher(argc, argv);
}
