#!/usr/bin/env bash
# Configures, builds and runs the tests.
#   scripts/build-and-test.sh             normal build in build/
#   scripts/build-and-test.sh --sanitize  ASan/UBSan build of the platform, core,
#                                         component and device libraries, their
#                                         unit and window tests and the device
#                                         library's loopback and database tests;
#                                         then the same tree with the window
#                                         libraries for the mimic-window and
#                                         main window command suites
#   scripts/build-and-test.sh --build-only  normal build in build/, no tests
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
mode=${1:-normal}
targets=()

if [ "$mode" = "--sanitize" ]; then
  dir=build-asan
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCADA_SANITIZE=ON \
        -DSCADA_CORE_ONLY=ON -DSCADA_BUILD_BENCH=OFF
  # A core-only build registers db and net tests of the device library only;
  # the db tests run in a second pass below.
  labels=(-L "^(unit|gui|net)$")
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [ "$mode" = "--tsan" ]; then
  dir=build-tsan
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCADA_TSAN=ON \
        -DSCADA_CORE_ONLY=ON -DSCADA_BUILD_BENCH=OFF
  # The tests whose workers share state with the GUI thread.
  suites="SyncCall|NotifyListeners|ListenerLists|DeviceEngine|Memory|WriteBuffer|SystemDeviceReplay"
  suites+="|StartWaitTest|ArchiveTest|Tag(Decoding|Model|Index|Threads|Listeners|Write|Texts)|AccLabel"
  suites+="|Basic|Program|ComponentThreads|LabelThreads|ButtonThreads"
  suites+="|ModbusRun"
  suites+="|Simulator|TickSchedule"
  suites+="|S7Threads"
  suites+="|ProMTec"
  suites+="|SMSThreads"
  suites+="|StationProtocol|StationThreads|StationDeadClients"
  suites+="|SoundPlayer"
  suites+="|MBServerFrames|MBServerThreads"
  labels=(-L unit -R "^($suites)")
  # Only the unit-test programs that hold those suites are built.
  targets=()
  for src in $(grep -rlE --include='*_test.cpp' "^TEST(_F)?\(($suites)" tests/{platform,core,components,devices}); do
    base=$(basename "$src" .cpp)
    case "$base" in *_gui_test | *_db_test | *_net_test) continue ;; esac
    # The program is named after the library's test folder, whatever the subfolder.
    top=${src#tests/}
    targets+=(--target "${top%%/*}_$base")
  done
  export TSAN_OPTIONS=suppressions=$PWD/tests/support/tsan.supp:halt_on_error=1:second_deadlock_stack=1
else
  dir=build
  cmake -S . -B "$dir" -G Ninja
  labels=()
fi

cmake --build "$dir" -j "$jobs" "${targets[@]}"
if [ "$mode" = "--build-only" ]; then
  exit 0
fi

runner=()
if command -v xvfb-run >/dev/null 2>&1; then
  # Widget tests draw offscreen; a virtual X display serves the few that
  # need a real keyboard state.
  runner=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi
"${runner[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${labels[@]}"
if [ "$mode" = "--sanitize" ]; then
  # The embedded database engine's threads still run when the leak check
  # stops the process at exit, and the checker's tracer crashes on them: the
  # database tests run with every other ASan and UBSan check but that one.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=1 \
    "${runner[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure -L "^db$"
  # The mimic-window base and the runtime main window, whose windows come and
  # go under timers and notices: the same tree gets the window libraries
  # (the core objects stay built) and only these programs.
  cmake -S . -B "$dir" -DSCADA_CORE_ONLY=OFF
  shell_suites=(MnemoForm MnemoPopup MainFormCommands MainFormDoneWhen MainFormTrends MainFormWindows)
  shell_targets=()
  for s in "${shell_suites[@]}"; do
    shell_targets+=(--target "shell_${s}_gui_test")
  done
  cmake --build "$dir" -j "$jobs" "${shell_targets[@]}"
  "${runner[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
    -R "^(Mnemo|PrepareMnemoPopupMenu|SimulTags|FindInstrumentOfTag|MainForm)"
fi
