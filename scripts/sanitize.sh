#!/bin/sh
# Builds and runs the tests under the sanitizers: the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the threaded tests
# (the worker, the questions, cancel and close during a job; SFV checks on
# two threads, a RAR set tested beside its unpacking, ZIP, 7z and RAR entries
# written on several, xz blocks decoded on several, quarvel-cli printing while
# threads write) under ThreadSanitizer.
# Any report fails the run.
# Usage: scripts/sanitize.sh
set -eu
cd "$(dirname "$0")/.."
here=$(pwd)
jobs=$(nproc)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build-tsan -j"$jobs" --target gui_tests quarvel engine_tests cli_tests quarvel-cli
# GLib's own locks are invisible to the sanitizer, which then takes their
# unlocks for misuse; races are still reported.
export TSAN_OPTIONS="suppressions=$here/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_mutex_bugs=0"
xvfb-run -a -s "-screen 0 1280x1024x24" build-tsan/tests/gui_tests \
    --gtest_filter='MainWindowTest.Job*:MainWindowTest.Progress*:MainWindowTest.Password*:MainWindowTest.Cancel*:Answers/OverwriteQuestion.*:LargeEntryJob.*'
LC_ALL=C.UTF-8 build-tsan/tests/engine_tests --gtest_filter='SfvTest.*:JobTest.*Sfv*:RarTest.*:DeletionTest.*:ZipThreads.*:SevenZipThreads.*:RarThreads.*:XzBlockThreads.*:JobTest.Xz*'
# quarvel-cli, built with the sanitizer too, ends with its status when it finds a race.
LC_ALL=C.UTF-8 build-tsan/tests/cli_tests \
    --gtest_filter='CliTest.ProgressFromWriterThreads*:CliTest.OverwriteAskedOnTheTerminal:CliTest.Signals*:CliTest.CtrlC*'
